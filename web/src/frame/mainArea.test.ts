import { describe, expect, it } from 'vitest'
import type { FileItem, SubtitleRow } from '../queue/records'
import { chooseMainArea, type Page } from './mainArea'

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
