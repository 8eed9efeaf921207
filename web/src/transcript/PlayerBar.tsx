import { Pause, Play, RotateCcw, RotateCw, Volume2, VolumeX } from 'lucide-react'
import type { MouseEvent } from 'react'
import { useTranslation } from 'react-i18next'
import { Button } from '../kit'
import { formatClock, showsMuted, type VolumeState } from './player'

export interface PlayerBarProps {
  hasAudio: boolean
  playing: boolean
  currentTime: number
  duration: number
  volume: VolumeState
  onTogglePlay(): void
  onSkip(seconds: number): void
  /** A click on the progress bar, as a fraction of its width. */
  onSeekFraction(fraction: number): void
  onToggleMute(): void
  onVolume(volume: number): void
}

export function PlayerBar(props: PlayerBarProps) {
  const { t } = useTranslation('transcription')
  const { hasAudio, playing, currentTime, duration, volume } = props
  const progress = duration > 0 ? Math.min(100, (currentTime / duration) * 100) : 0
  const muted = showsMuted(volume)

  const seek = (event: MouseEvent<HTMLDivElement>) => {
    const rect = event.currentTarget.getBoundingClientRect()
    if (rect.width <= 0) return
    props.onSeekFraction(Math.min(1, Math.max(0, (event.clientX - rect.left) / rect.width)))
  }

  return (
    <div data-testid="player-bar" className="flex items-center gap-3 border-t bg-card px-4 py-3">
      <Button variant="ghost" size="icon-sm" aria-label={t('transcriptView.skipBack')} title={t('transcriptView.skipBack')} onClick={() => props.onSkip(-10)}>
        <RotateCcw />
      </Button>
      <Button size="icon" data-testid="play-pause" data-playing={playing} disabled={!hasAudio} onClick={props.onTogglePlay}>
        {playing ? <Pause /> : <Play />}
      </Button>
      <Button variant="ghost" size="icon-sm" aria-label={t('transcriptView.skipForward')} title={t('transcriptView.skipForward')} onClick={() => props.onSkip(10)}>
        <RotateCw />
      </Button>
      {hasAudio ? (
        <>
          <span data-testid="current-time" className="w-14 text-right text-xs tabular-nums">
            {formatClock(currentTime)}
          </span>
          <div data-testid="progress-bar" className="relative h-2 flex-1 cursor-pointer rounded-full bg-muted" onClick={seek}>
            <div className="absolute inset-y-0 left-0 rounded-full bg-primary" style={{ width: `${progress}%` }} />
          </div>
          <span data-testid="duration" className="w-14 text-xs tabular-nums">
            {formatClock(duration)}
          </span>
        </>
      ) : (
        <span className="flex-1 text-sm text-muted-foreground">{t('transcriptView.audioNotAvailable')}</span>
      )}
      <Button
        variant="ghost"
        size="icon-sm"
        aria-label={volume.muted ? t('transcriptView.unmute') : t('transcriptView.mute')}
        title={volume.muted ? t('transcriptView.unmute') : t('transcriptView.mute')}
        onClick={props.onToggleMute}
      >
        {muted ? <VolumeX /> : <Volume2 />}
      </Button>
      <input
        type="range"
        min={0}
        max={100}
        step={1}
        value={Math.round(volume.volume * 100)}
        onChange={(e) => props.onVolume(Number(e.target.value) / 100)}
        className="w-24 accent-primary"
      />
    </div>
  )
}
