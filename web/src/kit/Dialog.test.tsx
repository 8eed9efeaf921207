import { render, screen, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { useState } from 'react'
import { i18n, initTranslations } from '../i18n/i18n'
import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from './AlertDialog'
import { Button } from './Button'
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from './Dialog'
import { SlowOnCpuDialog } from './SlowOnCpuDialog'
import { getSlowOnCpuDialogKind, type SlowOnCpuKind } from './slowOnCpu'

beforeAll(() => initTranslations('en'))
afterEach(() => i18n.changeLanguage('en'))

// A page with an opener button; the dialog reports every close request it gets.
function KitDialog({ onRequest, showCloseButton }: { onRequest: (open: boolean) => void; showCloseButton?: boolean }) {
  const [open, setOpen] = useState(false)
  return (
    <>
      <button onClick={() => setOpen(true)}>open</button>
      <Dialog
        open={open}
        onOpenChange={(next) => {
          onRequest(next)
          setOpen(next)
        }}
      >
        <DialogContent showCloseButton={showCloseButton}>
          <DialogHeader>
            <DialogTitle>Rename</DialogTitle>
            <DialogDescription>Pick a name</DialogDescription>
          </DialogHeader>
          <input aria-label="name" />
          <DialogFooter>
            <Button>ok</Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
    </>
  )
}

function KitAlert({ onRequest, startOpen = true }: { onRequest: (open: boolean) => void; startOpen?: boolean }) {
  const [open, setOpen] = useState(startOpen)
  return (
    <>
      <button onClick={() => setOpen(true)}>ask</button>
      <AlertDialog
        open={open}
        onOpenChange={(next) => {
          onRequest(next)
          setOpen(next)
        }}
      >
        <AlertDialogContent>
          <AlertDialogHeader>
            <AlertDialogTitle>Sure?</AlertDialogTitle>
            <AlertDialogDescription>It cannot be undone.</AlertDialogDescription>
          </AlertDialogHeader>
          <AlertDialogFooter>
            <AlertDialogCancel>no</AlertDialogCancel>
            <AlertDialogAction variant="destructive">yes</AlertDialogAction>
          </AlertDialogFooter>
        </AlertDialogContent>
      </AlertDialog>
    </>
  )
}

const slot = (name: string) => document.querySelector(`[data-slot="${name}"]`)

describe('dialog kit', () => {
  it('marks its parts, names itself by title and description, and sits in layer 50', async () => {
    const { container } = render(<KitDialog onRequest={() => {}} />)
    await userEvent.click(screen.getByText('open'))
    const dialog = screen.getByRole('dialog', { name: 'Rename' })
    expect(dialog).toHaveAccessibleDescription('Pick a name')
    for (const part of ['dialog-portal', 'dialog-overlay', 'dialog-content', 'dialog-header', 'dialog-footer', 'dialog-title', 'dialog-description'])
      expect(slot(part), part).not.toBeNull()
    // The portal holds the overlay and the content at the end of the page.
    expect(slot('dialog-portal')).toContainElement(dialog)
    expect(slot('dialog-portal')).toContainElement(slot('dialog-overlay') as HTMLElement)
    expect(slot('dialog-content')).toHaveClass('z-50')
    expect(slot('dialog-overlay')).toHaveClass('z-50', 'bg-black/50')
    // Drawn at the end of the page, outside the tree that opened it.
    expect(container).not.toContainElement(dialog)
    expect(container.compareDocumentPosition(dialog) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy()
  })

  it.each([
    ['Escape', async () => userEvent.keyboard('{Escape}')],
    ['a press outside', async () => userEvent.click(slot('dialog-overlay') as HTMLElement)],
    ['the close button', async () => userEvent.click(screen.getByRole('button', { name: 'Close' }))],
  ])('asks to close on %s and gives the focus back', async (_name, act) => {
    const requests: boolean[] = []
    render(<KitDialog onRequest={(o) => requests.push(o)} />)
    const opener = screen.getByText('open')
    await userEvent.click(opener)
    expect(screen.getByRole('dialog')).toContainElement(document.activeElement as HTMLElement)
    await act()
    expect(requests).toEqual([false])
    expect(screen.queryByRole('dialog')).toBeNull()
    expect(opener).toHaveFocus()
  })

  it('names its close button in the interface language and can leave it out', async () => {
    await i18n.changeLanguage('de')
    const { unmount } = render(<KitDialog onRequest={() => {}} />)
    await userEvent.click(screen.getByText('open'))
    expect(within(screen.getByRole('dialog')).getByRole('button', { name: 'Schließen' })).toBeInTheDocument()
    unmount()
    render(<KitDialog onRequest={() => {}} showCloseButton={false} />)
    await userEvent.click(screen.getByText('open'))
    expect(within(screen.getByRole('dialog')).queryByRole('button', { name: 'Schließen' })).toBeNull()
  })
})

describe('alert-dialog kit', () => {
  it('is an alert dialog in layer 100 with its own markers', () => {
    render(<KitAlert onRequest={() => {}} />)
    expect(screen.getByRole('alertdialog', { name: 'Sure?' })).toHaveAccessibleDescription('It cannot be undone.')
    for (const part of ['alert-dialog-portal', 'alert-dialog-overlay', 'alert-dialog-content', 'alert-dialog-header', 'alert-dialog-footer', 'alert-dialog-title', 'alert-dialog-description'])
      expect(slot(part), part).not.toBeNull()
    expect(slot('alert-dialog-content')).toHaveClass('z-[100]')
    expect(slot('alert-dialog-overlay')).toHaveClass('z-[100]')
  })

  it('ignores a press outside but closes on Escape', async () => {
    const requests: boolean[] = []
    render(<KitAlert onRequest={(o) => requests.push(o)} />)
    await userEvent.click(slot('alert-dialog-overlay') as HTMLElement)
    expect(requests).toEqual([])
    expect(screen.getByRole('alertdialog')).toBeInTheDocument()
    await userEvent.keyboard('{Escape}')
    expect(requests).toEqual([false])
    expect(screen.queryByRole('alertdialog')).toBeNull()
  })

  it('starts on its cancel button and gives the focus back on closing', async () => {
    render(<KitAlert onRequest={() => {}} startOpen={false} />)
    await userEvent.click(screen.getByText('ask'))
    expect(screen.getByRole('button', { name: 'no' })).toHaveFocus()
    await userEvent.click(screen.getByRole('button', { name: 'yes' }))
    expect(screen.getByText('ask')).toHaveFocus()
  })
})

describe('SlowOnCpuDialog', () => {
  function Gate({ initial, onContinue, onCancel }: { initial: SlowOnCpuKind; onContinue: () => void; onCancel: () => void }) {
    const [kind, setKind] = useState<SlowOnCpuKind | null>(initial)
    return (
      <SlowOnCpuDialog
        kind={kind}
        onContinue={() => {
          onContinue()
          setKind(null)
        }}
        onCancel={() => {
          onCancel()
          setKind(null)
        }}
      />
    )
  }

  it('shows the kind with its paragraph break and the Cancel and Continue buttons', () => {
    render(<Gate initial="both" onContinue={() => {}} onCancel={() => {}} />)
    const dialog = screen.getByRole('alertdialog', { name: 'This run may be slow on CPU' })
    const description = dialog.querySelector('[data-slot="alert-dialog-description"]')
    expect(description?.textContent).toContain('processing time.\n\nIf your device')
    expect(description).toHaveClass('whitespace-pre-line')
    expect(within(dialog).getByRole('button', { name: 'Cancel' })).toHaveAttribute('data-variant', 'outline')
    expect(within(dialog).getByRole('button', { name: 'Continue' })).toHaveAttribute('data-variant', 'default')
  })

  it.each([
    ['Continue', async () => userEvent.click(screen.getByRole('button', { name: 'Continue' })), [1, 0]],
    ['Cancel', async () => userEvent.click(screen.getByRole('button', { name: 'Cancel' })), [0, 1]],
    ['Escape', async () => userEvent.keyboard('{Escape}'), [0, 1]],
    ['a press outside', async () => userEvent.click(slot('alert-dialog-overlay') as HTMLElement), [0, 0]],
  ])('%s reports exactly one answer, or none', async (_name, act, [continued, cancelled]) => {
    const onContinue = vi.fn()
    const onCancel = vi.fn()
    render(<Gate initial="precision" onContinue={onContinue} onCancel={onCancel} />)
    await act()
    expect([onContinue.mock.calls.length, onCancel.mock.calls.length]).toEqual([continued, cancelled])
  })

  it('speaks the interface language', async () => {
    await i18n.changeLanguage('de')
    render(<Gate initial="accurate_diarization" onContinue={() => {}} onCancel={() => {}} />)
    expect(screen.getByRole('alertdialog', { name: 'Genaue Sprechertrennung ist auf der CPU langsamer' })).toBeInTheDocument()
    expect(screen.getByRole('button', { name: 'Fortfahren' })).toBeInTheDocument()
    expect(screen.getByRole('button', { name: 'Abbrechen' })).toBeInTheDocument()
  })

  it.each<[string, Parameters<typeof getSlowOnCpuDialogKind>[0], 'cpu' | 'gpu', SlowOnCpuKind | null]>([
    ['precision on the CPU', { model: 'fast2', enable_diarization: false }, 'cpu', 'precision'],
    ['precision on the GPU', { model: 'fast2' }, 'gpu', null],
    ['accurate diarization on the CPU', { model: 'small', enable_diarization: true, diarization_mode: 'accurate' }, 'cpu', 'accurate_diarization'],
    ['accurate mode without diarization', { model: 'small', enable_diarization: false, diarization_mode: 'accurate' }, 'cpu', null],
    ['both on the CPU', { model: 'fast2', enable_diarization: true, diarization_mode: 'accurate' }, 'cpu', 'both'],
    ['fast diarization with base', { model: 'base', enable_diarization: true, diarization_mode: 'fast' }, 'cpu', null],
  ])('kind for %s', (_name, request, device, expected) => {
    expect(getSlowOnCpuDialogKind(request, device)).toBe(expected)
  })
})

describe('Button', () => {
  it.each([
    [{}, 'default', 'default', ['bg-primary', 'h-9']],
    [{ variant: 'destructive' as const, size: 'sm' as const }, 'destructive', 'sm', ['bg-destructive', 'h-8']],
    [{ variant: 'outline' as const, size: 'icon-lg' as const }, 'outline', 'icon-lg', ['border', 'size-10']],
    [{ variant: 'link' as const, size: 'lg' as const }, 'link', 'lg', ['hover:underline', 'h-10']],
  ])('%o draws variant %s, size %s', (props, variant, size, classes) => {
    render(<Button {...props}>go</Button>)
    const button = screen.getByRole('button', { name: 'go' })
    expect(button).toHaveAttribute('data-slot', 'button')
    expect(button).toHaveAttribute('data-variant', variant)
    expect(button).toHaveAttribute('data-size', size)
    expect(button).toHaveClass(...classes)
  })

  it('lends its look to the wrapped element with asChild', () => {
    render(
      <Button asChild variant="ghost">
        <a href="#help">help</a>
      </Button>,
    )
    const link = screen.getByRole('link', { name: 'help' })
    expect(link).toHaveAttribute('data-slot', 'button')
    expect(link).toHaveClass('hover:bg-accent')
    expect(screen.queryByRole('button')).toBeNull()
  })
})
