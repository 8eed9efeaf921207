// Pieces the library pages share: the header with its Support button, the search field,
// the table with its openable rows, the row's name cell and the empty state.
import { FileTextIcon, SearchIcon } from 'lucide-react'
import type { ReactNode } from 'react'
import { cn } from '../kit/cn'
import type { ShowToast } from '../kit/toastSlot'
import { SupportButton, type PageSupport } from '../support-dialog/SupportButton'

export function PageHeader({
  icon,
  title,
  subtitle,
  supportLabel,
  support,
  supportTexts,
  onToast,
}: {
  icon: ReactNode
  title: string
  subtitle: string
  supportLabel: string
  support: PageSupport
  supportTexts: { sent: string; failed: string }
  onToast: ShowToast
}) {
  return (
    <header className="flex items-center gap-4">
      <span className="flex size-11 items-center justify-center rounded-xl bg-primary/10 text-primary">{icon}</span>
      <div className="min-w-0 flex-1">
        <h1 className="truncate text-2xl font-semibold">{title}</h1>
        <p className="truncate text-sm text-muted-foreground">{subtitle}</p>
      </div>
      <SupportButton label={supportLabel} support={support} texts={supportTexts} onToast={onToast} />
    </header>
  )
}

/**
 * Widths of the list columns beside the name, by the width of the list's card (an
 * `@container`): from the smallest window up the name keeps the room it needs, and the
 * Type column, which the name's second line repeats, gives way first.
 */
export const listColumns = {
  type: 'w-32 @max-[52rem]:hidden',
  duration: 'w-28 @max-[52rem]:w-20',
  mode: 'w-32 @max-[52rem]:w-24',
  status: 'w-44 @max-[52rem]:w-32',
  menu: 'w-14 @max-[52rem]:w-12',
} as const

export function SearchField({
  value,
  placeholder,
  onChange,
}: {
  value: string
  placeholder: string
  onChange(value: string): void
}) {
  return (
    <label className="relative block w-64 shrink-0 @max-[52rem]:w-44">
      <SearchIcon className="pointer-events-none absolute top-1/2 left-3 size-4 -translate-y-1/2 text-muted-foreground" aria-hidden="true" />
      <input
        type="search"
        value={value}
        placeholder={placeholder}
        aria-label={placeholder}
        onChange={(event) => onChange(event.target.value)}
        className="h-9 w-full rounded-lg border bg-background pr-3 pl-9 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring"
      />
    </label>
  )
}

export function NameCell({
  icon,
  iconClass,
  name,
  created,
  typeText,
}: {
  icon?: ReactNode
  iconClass?: string
  name: string
  created: string
  typeText: string
}) {
  return (
    <div className="flex min-w-0 items-center gap-3">
      <span className={cn('flex size-9 shrink-0 items-center justify-center rounded-lg bg-blue-50 text-blue-600', iconClass)}>
        {icon ?? <FileTextIcon className="size-4" aria-hidden="true" />}
      </span>
      <div className="min-w-0">
        <p data-testid="row-name" className="truncate text-sm font-medium" title={name}>
          {name}
        </p>
        <p className="truncate text-xs text-muted-foreground">
          {created} • <span data-testid="row-type">{typeText}</span>
        </p>
      </div>
    </div>
  )
}

export function EmptyRows({ title, hint }: { title: string; hint?: string }) {
  return (
    <div data-testid="empty-rows" className="flex flex-col items-center gap-2 py-12 text-center">
      <SearchIcon className="size-8 text-muted-foreground" aria-hidden="true" />
      <p className="text-sm font-medium">{title}</p>
      {hint && <p className="text-xs text-muted-foreground">{hint}</p>}
    </div>
  )
}

export interface ColumnHeader {
  label: string
  /** The column's width; the first column takes what the others leave. */
  width?: string
}

/** The rows' table: a header row of the given columns and a last, unnamed menu column. */
export function RowsTable({ columns, children }: { columns: ColumnHeader[]; children: ReactNode }) {
  return (
    <table className="w-full table-fixed text-sm">
      <thead className="text-left text-xs text-muted-foreground">
        <tr>
          {columns.map((column, index) => (
            <th key={column.label} className={cn('py-3 font-medium', index === 0 ? 'truncate px-5' : 'px-3', column.width)}>
              {column.label}
            </th>
          ))}
          <th className={listColumns.menu} />
        </tr>
      </thead>
      <tbody>{children}</tbody>
    </table>
  )
}

/** A row that opens with a click or Enter (not when Enter comes from a control inside it). */
export function OpenableRow({
  onOpen,
  children,
  ...data
}: { onOpen(): void; children: ReactNode } & Record<`data-${string}`, string>) {
  return (
    <tr
      {...data}
      tabIndex={0}
      className="cursor-pointer border-t hover:bg-muted/40 focus-visible:bg-muted/40 focus-visible:outline-none"
      onClick={onOpen}
      onKeyDown={(event) => {
        if (event.key === 'Enter' && event.target === event.currentTarget) onOpen()
      }}
    >
      {children}
    </tr>
  )
}
