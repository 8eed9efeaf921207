import { useVirtualizer } from '@tanstack/react-virtual'
import { useImperativeHandle, useLayoutEffect, useMemo, useRef, useState, type Ref } from 'react'
import { useTranslation } from 'react-i18next'
import { cn } from '../kit'
import { observeRectOrWindow } from '../kit/virtualList'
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

export interface TranscriptParagraphsHandle {
  /** Brings the paragraph holding the segment on screen, centred; false when no paragraph holds it. */
  scrollToSegment(segmentId: string): boolean
}

export interface TranscriptParagraphsProps {
  paragraphs: ShownParagraph[]
  /** Sorted distinct speakers of the shown paragraphs. */
  speakers: string[]
  showTimestamps: boolean
  editMode: boolean
  activeSegmentId: string | null
  /** The element that scrolls the paragraphs. */
  scrollElement(): HTMLElement | null
  onJump(segment: TranscriptSegment): void
  onEditGroup(paragraph: ShownParagraph, group: ShownGroup): void
  ref?: Ref<TranscriptParagraphsHandle>
}

// Sizes of the panel's type (leading-relaxed body, small heading, 1.5 rem apart) for
// paragraphs not measured yet; measured ones take their real height.
const lineHeight = 26
const headingHeight = 24
const charsPerLine = 110
const paragraphGap = 24

function estimatedHeight(paragraph: ShownParagraph, withHeading: boolean, showTimestamps: boolean): number {
  let chars = 0
  for (const shown of paragraph.segments) chars += shown.segment.text.length + 1
  if (showTimestamps) chars += 8 * Math.min(3, paragraph.segments.length)
  return (withHeading ? headingHeight : 0) + lineHeight * Math.max(1, Math.ceil(chars / charsPerLine))
}

// Only the paragraphs on screen (and a few around them) are in the page: a ten-hour
// transcript holds thousands of paragraphs.
export function TranscriptParagraphs(props: TranscriptParagraphsProps) {
  const { t } = useTranslation('transcription')
  const { paragraphs, speakers, showTimestamps, editMode, activeSegmentId } = props
  const list = useRef<HTMLDivElement>(null)
  const [listTop, setListTop] = useState(0)

  const paragraphOfSegment = useMemo(() => {
    const index = new Map<string, number>()
    paragraphs.forEach((paragraph, i) => {
      for (const shown of paragraph.segments) for (const id of shown.covers) index.set(id, i)
    })
    return index
  }, [paragraphs])

  const withHeadings = speakers.length > 0
  const virtualizer = useVirtualizer({
    count: paragraphs.length,
    getScrollElement: props.scrollElement,
    estimateSize: (i) => estimatedHeight(paragraphs[i], withHeadings && !!paragraphs[i].speaker, showTimestamps),
    getItemKey: (i) => paragraphs[i].segments[0].segment.id,
    overscan: 6,
    gap: paragraphGap,
    scrollMargin: listTop,
    observeElementRect: observeRectOrWindow,
  })

  // What stands above the list in the panel (its padding, the edit banner) offsets it.
  useLayoutEffect(() => {
    const top = list.current?.offsetTop ?? 0
    if (top !== listTop) setListTop(top)
  })

  useImperativeHandle(
    props.ref,
    () => ({
      scrollToSegment(segmentId) {
        const index = paragraphOfSegment.get(segmentId)
        if (index === undefined) return false
        virtualizer.scrollToIndex(index, { align: 'center' })
        return true
      },
    }),
    [paragraphOfSegment, virtualizer],
  )

  const items = virtualizer.getVirtualItems()
  return (
    <div ref={list} className="relative w-full" style={{ height: virtualizer.getTotalSize() }}>
      {items.map((item) => {
        const paragraph = paragraphs[item.index]
        const groups = groupsOf(paragraph, showTimestamps)
        const first = paragraph.segments[0].segment.id
        return (
          <section
            key={item.key}
            ref={virtualizer.measureElement}
            data-index={item.index}
            data-paragraph={first}
            className="absolute top-0 left-0 flex w-full flex-col gap-1"
            style={{ transform: `translateY(${item.start - virtualizer.options.scrollMargin}px)` }}
          >
            {withHeadings && paragraph.speaker && (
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
