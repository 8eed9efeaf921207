// The rows the library pages show. The job queue creates and updates them; the pages only
// read them and report row actions back.
export type { FileItem, RowStatus, SubtitleRow } from '../queue/records'
