import {
  applyLiveLine,
  flagsAfterStatus,
  idleFlags,
  isBusy,
  levelBars,
  modelBadge,
  type DictationFlags,
} from './liveText'

describe('applyLiveLine', () => {
  it.each([
    ['', 0, 'Hello', 'Hello'],
    ['Hello', 0, 'Hello world.', 'Hello world.'],
    ['Hello world.', 1, 'Next', 'Hello world.\nNext'],
    ['one\ntwo\nthree', 1, 'TWO', 'one\nTWO\nthree'],
    // The trim drops the empty lines before a far line: its text then stands as line 0.
    ['', 3, 'far', 'far'],
    ['typed by hand', 2, 'spoken', 'typed by hand\n\nspoken'],
    ['keep', 0, '', 'keep'],
    ['keep', undefined, 'x', 'keep'],
    ['keep', -1, 'x', 'keep'],
    ['keep', 1.5, 'x', 'keep'],
    ['keep', '1', 'x', 'keep'],
  ])('%j, line %j, %j gives %j', (text, line, value, expected) => {
    expect(applyLiveLine(text, line, value)).toBe(expected)
  })
})

describe('flagsAfterStatus', () => {
  const all: DictationFlags = { loading: true, listening: true, finalizing: true }
  it.each([
    ['loading', idleFlags, { loading: true, listening: false, finalizing: false }],
    ['ready', { ...idleFlags, loading: true }, idleFlags],
    ['listening', all, { loading: false, listening: true, finalizing: false }],
    ['stopping', { ...idleFlags, listening: true }, { loading: false, listening: false, finalizing: true }],
    ['finalizing', { ...idleFlags, listening: true }, { loading: false, listening: false, finalizing: true }],
    ['complete', all, idleFlags],
    ['error', all, idleFlags],
    ['starting', all, all],
    ['progress', { ...idleFlags, loading: true }, { ...idleFlags, loading: true }],
  ])('%s', (status, before, after) => {
    expect(flagsAfterStatus(before, status)).toEqual(after)
  })

  it('is busy while any flag is up', () => {
    expect(isBusy(idleFlags)).toBe(false)
    expect(isBusy({ ...idleFlags, finalizing: true })).toBe(true)
  })
})

describe('modelBadge', () => {
  it.each([
    ['base', 'base', 'blue'],
    ['small', 'small', 'purple'],
    ['fast2', 'fast2', 'green'],
    ['large', 'small', 'blue'],
    [null, 'small', 'blue'],
  ])('%s', (model, label, colour) => {
    expect(modelBadge(model)).toEqual({ label, colour })
  })
})

describe('levelBars', () => {
  it('moves within 6 to 16 pixels', () => {
    expect(levelBars(() => 0)).toEqual([6, 6, 6, 6, 6])
    expect(levelBars(() => 1)).toEqual([16, 16, 16, 16, 16])
  })
})
