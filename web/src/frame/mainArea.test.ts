import { describe, expect, it } from 'vitest'
import type { FileItem, SubtitleRow } from '../queue/records'
import { chooseMainArea, followMovedItem, type Page } from './mainArea'

const file = { id: '1', status: 'completed' } as FileItem
const project = { id: '2', status: 'completed' } as SubtitleRow

describe('main area', () => {
  it.each<[Page, FileItem | null, SubtitleRow | null, string]>([
    ['Dashboard', null, null, 'dashboard'],
    ['All Files', null, null, 'allFiles'],
    ['Voice Note', null, null, 'voiceNote'],
    ['Subtitle Generator', null, null, 'subtitleGenerator'],
    ['Subtitle Generator', null, project, 'subtitleEditor'],
    // An open project shows only on its own page.
    ['All Files', null, project, 'allFiles'],
    ['Dashboard', null, project, 'dashboard'],
    // An open transcription wins over every page and over an open project.
    ['Voice Note', file, null, 'transcript'],
    ['Subtitle Generator', file, project, 'transcript'],
  ])('%s with transcription %j and project %j shows %s', (activePage, openTranscription, openSubtitleProject, area) => {
    expect(chooseMainArea({ activePage, openTranscription, openSubtitleProject })).toBe(area)
  })
})

describe('following a moved item', () => {
  const open = {
    id: '17',
    name: 'Talk',
    status: 'completed',
    transcriptPath: '/old/u/personal/Transcriptions/17/transcript.txt',
    audioPath: '/old/u/personal/Transcriptions/17/talk.wav',
    translations: [],
  } as unknown as FileItem
  const moved = {
    ...open,
    name: 'Talk (renamed in the list)',
    transcriptPath: '/new/u/personal/Transcriptions/17/transcript.txt',
    audioPath: '/new/u/personal/Transcriptions/17/talk.wav',
  }
  it.each<[string, FileItem | null, FileItem[], Partial<FileItem> | null]>([
    ['takes the new paths of the same item, nothing else', open, [moved], {
      name: 'Talk',
      transcriptPath: moved.transcriptPath,
      audioPath: moved.audioPath,
    }],
    ['stays when nothing moved', open, [{ ...open }], null],
    ['stays when the item is not listed', open, [{ ...moved, id: '18' }], null],
    ['stays for a row still running', open, [{ ...moved, status: 'processing' }], null],
    ['nothing open', null, [moved], null],
  ])('%s', (_, current, files, expected) => {
    const followed = followMovedItem(current, files)
    if (expected === null) expect(followed).toBeNull()
    else expect(followed).toMatchObject(expected)
  })
})
