import { useEffect, useState } from 'react'
import { cn } from '../kit/cn'
import { appTexts } from './texts'

export const tipIntervalMs = 4000
export const tipFadeMs = 300
// The spin (1 s) and the pulse (2 s) both repeat within this.
const animationCycleMs = 2000

// How far into its cycle the spinner starts: taken from the page's clock, so a loading
// screen that takes over from another carries the spin on where it was instead of
// starting it again.
const spinnerPhase = () => ({ animationDelay: `-${Math.round(performance.now() % animationCycleMs)}ms` })

// Full-window screen while the sign-in state settles or an account operation runs.
export function LoadingScreen({ message = 'Loading your workspace...' }: { message?: string }) {
  const [tip, setTip] = useState(0)
  const [visible, setVisible] = useState(true)
  const [phase] = useState(spinnerPhase)

  useEffect(() => {
    let fade: ReturnType<typeof setTimeout> | undefined
    const rotation = setInterval(() => {
      setVisible(false)
      fade = setTimeout(() => {
        setTip((current) => (current + 1) % appTexts.tips.length)
        setVisible(true)
      }, tipFadeMs)
    }, tipIntervalMs)
    return () => {
      clearInterval(rotation)
      clearTimeout(fade)
    }
  }, [])

  return (
    <div
      data-testid="loading-screen"
      className="fixed inset-0 flex items-center justify-center bg-gradient-to-br from-slate-50 via-white to-indigo-50"
    >
      <div className="flex max-w-md flex-col items-center gap-6 px-6 text-center">
        <img src="/logo.svg" alt={appTexts.logoAlt} className="h-10" />
        <div className="relative flex size-16 items-center justify-center" aria-hidden="true">
          <div
            className="absolute inset-0 animate-spin rounded-full border-4 border-indigo-100 border-t-primary"
            style={phase}
          />
          <div className="size-3 animate-pulse rounded-full bg-primary" style={phase} />
        </div>
        <div className="flex flex-col gap-1">
          <p className="text-2xl font-semibold text-foreground">{message}</p>
          <p className="text-sm text-muted-foreground">{appTexts.pleaseWait}</p>
        </div>
        <div className="h-px w-24 bg-border" />
        <p
          data-testid="loading-tip"
          className="min-h-10 text-sm text-muted-foreground transition-opacity duration-300"
          style={{ opacity: visible ? 1 : 0 }}
        >
          {`💡 ${appTexts.tips[tip]}`}
        </p>
        <div className="flex items-center gap-1.5" aria-hidden="true">
          {appTexts.tips.map((text, index) => (
            <span
              key={text}
              data-current={index === tip || undefined}
              className={cn('h-1.5 rounded-full transition-all', index === tip ? 'w-6 bg-primary' : 'w-1.5 bg-slate-300')}
            />
          ))}
        </div>
      </div>
    </div>
  )
}
