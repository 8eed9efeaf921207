import { useTranslation } from 'react-i18next'
import { cn } from '../kit/cn'
import type { RowStatus } from './records'
import { modeBadge, statusBadge, type LibraryPage } from './rows'

const modeColours = {
  standard: 'bg-purple-100 text-purple-700',
  precision: 'bg-green-100 text-green-700',
  rapid: 'bg-blue-100 text-blue-700',
}

export function ModeBadge({ mode, model }: { mode?: string | null; model?: string | null }) {
  const { t } = useTranslation('app')
  const badge = modeBadge({ mode, model })
  return (
    <span data-testid="mode-badge" className={cn('rounded-full px-2.5 py-0.5 text-xs font-medium', modeColours[badge])}>
      {t(`dashboard.mode.${badge}`)}
    </span>
  )
}

const dotColours = {
  completed: 'bg-green-500',
  queued: 'bg-amber-500',
  failed: 'bg-red-500',
  running: 'animate-pulse bg-blue-500',
}

export function StatusBadge({
  row,
  page,
}: {
  row: { status: RowStatus; progress?: number; progressText?: string }
  page: LibraryPage
}) {
  const { t } = useTranslation('app')
  const badge = statusBadge(row, page)
  let text: string
  let dot: keyof typeof dotColours
  switch (badge.kind) {
    case 'completed':
    case 'queued':
    case 'failed':
      text = t(`dashboard.status.${badge.kind}`)
      dot = badge.kind
      break
    case 'transcribing':
      text = t('dashboard.status.transcribing', { percent: badge.percent })
      dot = 'running'
      break
    default:
      text = badge.text ?? t('dashboard.status.inProgress')
      dot = 'running'
  }
  return (
    <span data-testid="status-badge" data-status={row.status} className="inline-flex items-center gap-2 text-xs font-medium">
      <span aria-hidden="true" className={cn('size-2 shrink-0 rounded-full', dotColours[dot])} />
      <span className="truncate">{text}</span>
    </span>
  )
}

export function TypeBadge({ kind }: { kind: 'transcription' | 'subtitle' }) {
  const { t } = useTranslation('app')
  return (
    <span
      data-testid="type-badge"
      className={cn(
        'rounded-full px-2.5 py-0.5 text-xs font-medium',
        kind === 'subtitle' ? 'bg-cyan-100 text-cyan-700' : 'bg-violet-100 text-violet-700',
      )}
    >
      {t(`files.types.${kind}`)}
    </span>
  )
}
