import { act, render, screen } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { LoadingScreen } from './LoadingScreen'

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

describe('LoadingScreen', () => {
  it('rotates the tips every 4 s with a fade, wrapping after the sixth', () => {
    const { unmount } = render(<LoadingScreen message="Logging in..." />)
    const tip = () => screen.getByTestId('loading-tip')
    expect(screen.getByText('Logging in...')).toBeInTheDocument()
    expect(tip()).toHaveTextContent('💡 Transcribe audio files with industry-leading accuracy')
    act(() => void vi.advanceTimersByTime(4000))
    expect(tip()).toHaveStyle({ opacity: '0' })
    expect(tip()).toHaveTextContent('industry-leading accuracy')
    act(() => void vi.advanceTimersByTime(300))
    expect(tip()).toHaveStyle({ opacity: '1' })
    expect(tip()).toHaveTextContent('💡 Generate subtitles in multiple languages')
    act(() => void vi.advanceTimersByTime(5 * 4000))
    expect(tip()).toHaveTextContent('💡 Transcribe audio files with industry-leading accuracy')
    unmount()
    expect(vi.getTimerCount()).toBe(0)
  })

  it('starts the spinner where the page clock is in its cycle, so a screen taking over carries the spin on', () => {
    const clock = vi.spyOn(performance, 'now')
    const spinnerOf = (screen: HTMLElement) => [...screen.querySelectorAll<HTMLElement>('.animate-spin, .animate-pulse')]
    clock.mockReturnValue(12_345.4)
    const first = render(<LoadingScreen />)
    expect(spinnerOf(first.container).map((part) => part.style.animationDelay)).toEqual(['-345ms', '-345ms'])
    first.unmount()
    clock.mockReturnValue(13_050)
    const next = render(<LoadingScreen message="Logging in..." />)
    expect(spinnerOf(next.container).map((part) => part.style.animationDelay)).toEqual(['-1050ms', '-1050ms'])
    clock.mockRestore()
  })

  it('shows the default message', () => {
    render(<LoadingScreen />)
    expect(screen.getByText('Loading your workspace...')).toBeInTheDocument()
    expect(screen.getByText('Please wait a moment')).toBeInTheDocument()
  })
})
