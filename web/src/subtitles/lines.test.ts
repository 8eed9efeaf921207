import { currentLineIndex, formatLineTime, formatPlayerTime, parseLineTime, type SubtitleLine } from './lines'

const line = (startTime: number, endTime: number): SubtitleLine => ({ id: String(startTime), startTime, endTime, text: '' })

describe('time fields', () => {
  it.each<[string, number | null]>([
    ['00:01,5', 1.5],
    ['00:01.50', 1.5],
    ['1:02:03', 3723],
    ['01:02:05', 3725],
    [' 2: 07.25xyz', 127.25],
    // A lone number is seconds, with either decimal mark.
    ['12.5', 12.5],
    ['1,5', 1.5],
    ['90', 90],
    ['-3', -3],
    // Nothing to read: the field goes back to the time it showed.
    ['ab:cd', null],
    ['abc', null],
    ['', null],
    ['1:', null],
    ['1:2:3:4', null],
    ['Infinity', null],
  ])('%j reads as %s', (text, seconds) => {
    expect(parseLineTime(text)).toBe(seconds)
  })

  it.each([
    [0, '00:00.00'],
    [1.5, '00:01.50'],
    [1.15, '00:01.15'],
    [59.999, '00:59.99'],
    [754.07, '12:34.07'],
    [3725.5, '01:02:05'],
    [-2, '00:00.00'],
  ])('%s s shows as %s', (seconds, text) => {
    expect(formatLineTime(seconds)).toBe(text)
  })

  it('shows the player clock with hours only from one hour on', () => {
    expect([0, 65.9, 3600, 36125].map(formatPlayerTime)).toEqual(['00:00', '01:05', '01:00:00', '10:02:05'])
  })
})

describe('the line under the play head', () => {
  it.each<[string, SubtitleLine[], number, number | null]>([
    ['a shared boundary belongs to the later line', [line(1, 2), line(2, 3)], 2, 1],
    ['overlapping lines: the first in the list', [line(1, 3), line(2, 4)], 2.5, 0],
    ['a gap shows nothing', [line(1, 2), line(3, 4)], 2.5, null],
    ['the end is not part of the line', [line(1, 2)], 2, null],
  ])('%s', (_name, lines, time, index) => {
    expect(currentLineIndex(lines, time)).toBe(index)
  })
})
