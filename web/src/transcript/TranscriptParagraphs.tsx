import { useTranslation } from 'react-i18next'
import { cn } from '../kit'
import type { TranscriptSegment } from './format'
import { speakerColor, type SpeakerColor } from './speakers'
import { groupsOf, type ShownGroup, type ShownParagraph } from './staging'

const headingColors: Record<SpeakerColor, string> = {
  blue: 'text-blue-600',
  emerald: 'text-emerald-600',
  purple: 'text-purple-600',
  orange: 'text-orange-600',
  pink: 'text-pink-600',
  cyan: 'text-cyan-600',
  yellow: 'text-yellow-600',
  red: 'text-red-600',
}

export interface TranscriptParagraphsProps {
  paragraphs: ShownParagraph[]
  /** Sorted distinct speakers of the shown paragraphs. */
  speakers: string[]
  showTimestamps: boolean
  editMode: boolean
  activeSegmentId: string | null
  onJump(segment: TranscriptSegment): void
  onEditGroup(paragraph: ShownParagraph, group: ShownGroup): void
}

export function TranscriptParagraphs(props: TranscriptParagraphsProps) {
  const { t } = useTranslation('transcription')
  const { paragraphs, speakers, showTimestamps, editMode, activeSegmentId } = props
  return (
    <div className="flex flex-col gap-6">
      {paragraphs.map((paragraph) => {
        const groups = groupsOf(paragraph, showTimestamps)
        const first = paragraph.segments[0].segment.id
        return (
          <section key={first} data-paragraph={first} className="flex flex-col gap-1">
            {speakers.length > 0 && paragraph.speaker && (
              <h3
                data-testid="speaker-heading"
                data-color={speakerColor(paragraph.speaker, speakers)}
                className={cn('text-sm font-semibold', headingColors[speakerColor(paragraph.speaker, speakers)])}
              >
                {paragraph.speaker}
              </h3>
            )}
            <p className="leading-relaxed">
              {groups.map((group) => {
                const active = activeSegmentId !== null && group.covers.includes(activeSegmentId)
                const start = group.segments[0].segment
                return (
                  <span
                    key={start.id}
                    data-group={group.covers.join(' ')}
                    data-active={active && !editMode ? 'true' : undefined}
                    data-edited={editMode && group.edited ? 'true' : undefined}
                    role={editMode ? 'button' : undefined}
                    tabIndex={editMode ? 0 : undefined}
                    onClick={editMode ? () => props.onEditGroup(paragraph, group) : undefined}
                    onKeyDown={
                      editMode
                        ? (e) => {
                            if (e.key === 'Enter' || e.key === ' ') {
                              e.preventDefault()
                              props.onEditGroup(paragraph, group)
                            }
                          }
                        : undefined
                    }
                    className={cn(
                      'rounded px-0.5 transition-colors',
                      active && !editMode && 'bg-primary/10',
                      editMode && 'cursor-pointer hover:bg-muted',
                      editMode && group.edited && 'bg-amber-100 hover:bg-amber-200',
                    )}
                  >
                    {showTimestamps && (
                      <button
                        type="button"
                        title={t('transcriptView.jumpToTimestamp')}
                        onClick={(e) => {
                          e.stopPropagation()
                          props.onJump(start)
                        }}
                        className={cn(
                          'mr-1 font-mono text-xs',
                          active ? 'text-primary' : 'text-muted-foreground hover:text-foreground',
                        )}
                      >
                        ({start.time})
                      </button>
                    )}
                    <span data-group-text>{group.text}</span>{' '}
                  </span>
                )
              })}
            </p>
          </section>
        )
      })}
    </div>
  )
}
