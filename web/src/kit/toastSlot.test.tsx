import { act, render, screen } from '@testing-library/react'
import { AppToast } from './AppToast'
import { createToastSlot, type ShowToast, type Toast } from './toastSlot'
import { useToastSlot } from './useToastSlot'

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

function slot() {
  const seen: Array<string | null> = []
  const s = createToastSlot((t) => seen.push(t ? `${t.type}:${t.message}` : null))
  return { s, seen }
}

describe('toast slot', () => {
  it('empties the slot 3 s after a toast', () => {
    const { s, seen } = slot()
    s.show('Saved')
    vi.advanceTimersByTime(2999)
    expect(s.current()?.message).toBe('Saved')
    vi.advanceTimersByTime(1)
    expect(s.current()).toBeNull()
    expect(seen).toEqual(['success:Saved', null])
  })

  it('gives a replacing toast its own full 3 s', () => {
    const { s, seen } = slot()
    s.show('first')
    vi.advanceTimersByTime(2000)
    s.show('second', 'error')
    vi.advanceTimersByTime(1000)
    // The first toast's 3 s are over; the second stays.
    expect(s.current()?.message).toBe('second')
    vi.advanceTimersByTime(2000)
    expect(s.current()).toBeNull()
    expect(seen).toEqual(['success:first', 'error:second', null])
  })

  it('restarts the time for the same message shown twice', () => {
    const { s } = slot()
    s.show('Copied!')
    vi.advanceTimersByTime(2500)
    s.show('Copied!')
    vi.advanceTimersByTime(2500)
    expect(s.current()?.message).toBe('Copied!')
  })

  it('keeps a lasting toast until the next one, which clears on its own time', () => {
    const { s } = slot()
    s.show('Failed to load workspace data: boom', 'error', { autoHide: false })
    vi.advanceTimersByTime(60_000)
    expect(s.current()?.type).toBe('error')
    s.show('Switched to Work')
    vi.advanceTimersByTime(3000)
    expect(s.current()).toBeNull()
  })

  it('a lasting toast is not cleared by the timer of the toast it replaced', () => {
    const { s } = slot()
    s.show('short-lived')
    vi.advanceTimersByTime(1000)
    s.show('lasting', 'error', { autoHide: false })
    vi.advanceTimersByTime(10_000)
    expect(s.current()?.message).toBe('lasting')
  })

  it('never shows a full path, whatever a screen passes', () => {
    const { s, seen } = slot()
    s.show('Failed to delete: Path not allowed: /home/ada/.local/share/Brevin/transcripts/u/personal', 'error')
    expect(seen).toEqual(['error:Failed to delete: Path not allowed: personal'])
  })

  it('stops its timer when disposed', () => {
    const { s, seen } = slot()
    s.show('bye')
    s.dispose()
    vi.advanceTimersByTime(5000)
    expect(seen).toEqual(['success:bye'])
  })
})

describe('AppToast with the frame hook', () => {
  it('draws the toast, replaces it and removes it', () => {
    let showToast!: ShowToast
    function Frame() {
      const slot = useToastSlot()
      showToast = slot.showToast
      return <AppToast toast={slot.toast} />
    }
    render(<Frame />)
    act(() => showToast('Transcription completed!'))
    expect(screen.getByRole('status')).toHaveTextContent('Transcription completed!')

    act(() => vi.advanceTimersByTime(2000))
    act(() => showToast('Failed to stop transcription', 'error'))
    expect(screen.queryByRole('status')).toBeNull()
    expect(screen.getByRole('alert')).toHaveTextContent('Failed to stop transcription')

    act(() => vi.advanceTimersByTime(1000))
    expect(screen.getByRole('alert')).toBeInTheDocument()
    act(() => vi.advanceTimersByTime(2000))
    expect(screen.queryByRole('alert')).toBeNull()
  })

  it('draws any type other than success as an error', () => {
    const odd = { id: 1, message: 'Hm', type: 'warning' } as unknown as Toast
    render(<AppToast toast={odd} />)
    expect(screen.getByRole('alert')).toHaveAttribute('data-type', 'error')
  })
})
