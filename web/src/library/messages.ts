// Result messages of the library's row actions. These are fixed English texts outside the
// translation resources, shown as they stand in every interface language.
export const libraryMessages = {
  deleted: (name: string) => `"${name}" deleted successfully`,
  deleteFailed: (error: string) => `Failed to delete: ${error}`,
  renamed: (name: string) => `Renamed to "${name}"`,
  renameFailed: (error: string) => `Failed to rename: ${error}`,
  subtitleDeleteFailed: 'Failed to delete subtitle project',
} as const
