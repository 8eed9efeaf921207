import { Pause, Play, RotateCcw, RotateCw, Volume2, VolumeX } from 'lucide-react'
import { useEffect, useLayoutEffect, useRef, useState, type Ref } from 'react'
import { useTranslation } from 'react-i18next'
import { Button } from '../kit/Button'
import { formatPlayerTime } from './lines'
import { displayedPicture, overlayGeometry } from './overlay'
import type { SubtitleStyle } from './style'

export interface SubtitlePlayerProps {
  /** The address the web view loads the video from; empty when there is none to show. */
  src: string
  /** Shown in place of the player without a source. */
  videoPath?: string
  /** The current line's text, drawn over the picture as the burn-in would draw it. */
  caption: string | null
  style: SubtitleStyle
  onTime(seconds: number): void
  videoRef: Ref<HTMLVideoElement>
}

const skipSeconds = 5

export function SubtitlePlayer({ src, videoPath, caption, style, onTime, videoRef }: SubtitlePlayerProps) {
  const { t } = useTranslation('app')
  const video = useRef<HTMLVideoElement | null>(null)
  const area = useRef<HTMLDivElement>(null)
  const [playing, setPlaying] = useState(false)
  const [time, setTime] = useState(0)
  const [duration, setDuration] = useState(0)
  const [muted, setMuted] = useState(false)
  const [areaSize, setAreaSize] = useState({ width: 0, height: 0 })
  const [aspect, setAspect] = useState(0)

  const attach = (element: HTMLVideoElement | null) => {
    video.current = element
    if (typeof videoRef === 'function') videoRef(element)
    else if (videoRef) videoRef.current = element
  }

  // The picture's place follows the player area's size, whatever changes it.
  useLayoutEffect(() => {
    const element = area.current
    if (!element) return
    const measure = () => setAreaSize({ width: element.clientWidth, height: element.clientHeight })
    measure()
    if (typeof ResizeObserver === 'undefined') {
      window.addEventListener('resize', measure)
      return () => window.removeEventListener('resize', measure)
    }
    const observer = new ResizeObserver(measure)
    observer.observe(element)
    return () => observer.disconnect()
  }, [src])

  useEffect(() => {
    setPlaying(false)
    setTime(0)
    setDuration(0)
  }, [src])

  if (!src) {
    return (
      <div data-testid="no-video" className="flex aspect-video w-full flex-col items-center justify-center gap-1 rounded-xl bg-black/90 text-sm text-white/80">
        <p>{t('subtitles.editor.noVideo')}</p>
        <p className="text-xs text-white/60">{t('subtitles.editor.pathLabel', { path: videoPath ?? 'undefined' })}</p>
      </div>
    )
  }

  const seek = (to: number) => {
    const element = video.current
    if (!element) return
    const upper = duration > 0 ? duration : Number.POSITIVE_INFINITY
    element.currentTime = Math.min(Math.max(0, to), upper)
  }

  const toggle = () => {
    const element = video.current
    if (!element) return
    if (element.paused) Promise.resolve(element.play()).catch((error: unknown) => console.error('Failed to play video:', error))
    else element.pause()
  }

  const picture = displayedPicture(areaSize.width, areaSize.height, aspect)
  const box = overlayGeometry(areaSize.height, picture, style.position, style.fontSize)
  const vertical =
    'top' in box.vertical
      ? { top: box.vertical.top }
      : 'bottom' in box.vertical
        ? { bottom: box.vertical.bottom }
        : { top: box.vertical.middle }

  return (
    <div className="flex flex-col gap-3">
      <div ref={area} data-testid="player-area" className="relative aspect-video w-full overflow-hidden rounded-xl bg-black">
        <video
          ref={attach}
          data-testid="subtitle-video"
          src={src}
          preload="metadata"
          muted={muted}
          className="absolute inset-0 size-full object-contain"
          onLoadedMetadata={(event) => {
            const element = event.currentTarget
            setDuration(Number.isFinite(element.duration) ? element.duration : 0)
            if (element.videoWidth > 0 && element.videoHeight > 0) setAspect(element.videoWidth / element.videoHeight)
          }}
          onDurationChange={(event) => {
            const value = event.currentTarget.duration
            setDuration(Number.isFinite(value) ? value : 0)
          }}
          onTimeUpdate={(event) => {
            setTime(event.currentTarget.currentTime)
            onTime(event.currentTarget.currentTime)
          }}
          onSeeked={(event) => {
            setTime(event.currentTarget.currentTime)
            onTime(event.currentTarget.currentTime)
          }}
          onPlay={() => setPlaying(true)}
          onPause={() => setPlaying(false)}
        />
        {caption !== null && caption !== '' && (
          <div
            data-testid="caption-overlay"
            data-position={style.position}
            className="pointer-events-none absolute whitespace-pre-wrap"
            style={{
              ...vertical,
              left: box.centreX,
              transform: 'top' in box.vertical || 'bottom' in box.vertical ? 'translateX(-50%)' : 'translate(-50%, -50%)',
              maxWidth: box.maxWidth,
              width: 'max-content',
              fontFamily: style.fontFamily,
              fontSize: box.fontPx,
              // The host sizes the burned font so its glyphs match this em; the line
              // box then follows the font's own metrics, as the burn-in's does.
              lineHeight: 'normal',
              color: style.fontColor,
              background: style.backgroundColor,
              textAlign: 'center',
            }}
          >
            {caption}
          </div>
        )}
      </div>
      <div className="flex items-center gap-2">
        <Button variant="ghost" size="icon-sm" aria-label={t('subtitles.editor.player.back')} onClick={() => seek(time - skipSeconds)}>
          <RotateCcw aria-hidden="true" />
        </Button>
        <Button
          variant="default"
          size="icon-sm"
          data-testid="play-button"
          aria-label={playing ? t('subtitles.editor.player.pause') : t('subtitles.editor.player.play')}
          onClick={toggle}
        >
          {playing ? <Pause aria-hidden="true" /> : <Play aria-hidden="true" />}
        </Button>
        <Button variant="ghost" size="icon-sm" aria-label={t('subtitles.editor.player.forward')} onClick={() => seek(time + skipSeconds)}>
          <RotateCw aria-hidden="true" />
        </Button>
        <span data-testid="player-time" className="w-16 text-right text-xs tabular-nums">
          {formatPlayerTime(time)}
        </span>
        <input
          type="range"
          aria-label={t('subtitles.editor.player.seek')}
          className="min-w-0 flex-1"
          min={0}
          max={duration > 0 ? duration : 100}
          step="any"
          value={time}
          onChange={(event) => seek(Number(event.target.value))}
        />
        <span className="w-16 text-xs tabular-nums">{formatPlayerTime(duration)}</span>
        <Button
          variant="ghost"
          size="icon-sm"
          aria-label={muted ? t('subtitles.editor.player.unmute') : t('subtitles.editor.player.mute')}
          onClick={() => setMuted((on) => !on)}
        >
          {muted ? <VolumeX aria-hidden="true" /> : <Volume2 aria-hidden="true" />}
        </Button>
      </div>
    </div>
  )
}
