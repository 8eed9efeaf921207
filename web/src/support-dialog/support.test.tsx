import { act, render, screen } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { AccountClient } from '../auth/accountClient'
import { startStandin, type Standin } from '../auth/testing'
import { installFakeHost, type FakeHost } from '../bridge/fakeHost'
import { initTranslations } from '../i18n/i18n'
import { sendSupportTicket, supportSubmitter, type FunctionCaller } from './sendSupportTicket'
import { SupportDialog, type SupportDialogProps } from './SupportDialog'

beforeAll(() => initTranslations('en'))
afterEach(() => vi.restoreAllMocks())

function deferred() {
  let resolve!: () => void
  let reject!: (error: unknown) => void
  const promise = new Promise<void>((res, rej) => ((resolve = res), (reject = rej)))
  return { promise, resolve, reject }
}

describe('sendSupportTicket against the account service', () => {
  let standin: Standin
  beforeAll(async () => {
    standin = await startStandin()
  })
  afterAll(() => standin.stop())
  beforeEach(async () => {
    localStorage.clear()
    await standin.control('/reset', {})
    await standin.control('/users', { email: 'ada@example.com', password: 'correct horse' })
  })

  it('sends the type and the message as typed, for the signed-in user', async () => {
    const client = new AccountClient({ url: standin.url, publicKey: standin.publicKey, storage: localStorage })
    client.commitSession(await client.signInWithPassword('ada@example.com', 'correct horse'))
    await sendSupportTicket('feedback', '  Nice app \n', client)
    const { tickets } = await standin.control<{ tickets: { type: string; message: string }[] }>('/state')
    expect(tickets.map(({ type, message }) => ({ type, message }))).toEqual([{ type: 'feedback', message: '  Nice app \n' }])
  })

  it("fails with the service's refusal when nobody is signed in", async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const client = new AccountClient({ url: standin.url, publicKey: standin.publicKey, storage: localStorage })
    await expect(sendSupportTicket('issue', 'It broke', client)).rejects.toThrow('You must be signed in to contact support')
    expect(console.error).toHaveBeenCalledWith('Failed to send support ticket:', expect.anything())
  })
})

describe('sendSupportTicket answers', () => {
  const answering = (answer: () => unknown): FunctionCaller => ({ invokeFunction: async () => answer() })
  it.each([
    ['an error text in the answer', answering(() => ({ error: 'Rate limited' })), 'Rate limited'],
    ['an empty error and no success', answering(() => ({ error: '' })), 'Invalid response from support service'],
    ['no answer', answering(() => null), 'Invalid response from support service'],
    ['success that is not true', answering(() => ({ success: 'yes' })), 'Invalid response from support service'],
    ['a client failure without a message', answering(() => { throw new Error('') }), 'Failed to send support ticket'],
    ['a client failure that is no error', answering(() => { throw 42 }), 'Failed to send support ticket'],
    ['no account service (offline build)', null, 'Failed to send support ticket'],
  ])('%s', async (_, client, message) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    await expect(sendSupportTicket('issue', 'x', client)).rejects.toThrow(message)
  })

  it('resolves on success true', async () => {
    const invokeFunction = vi.fn(async () => ({ success: true }))
    await expect(sendSupportTicket('issue', 'x', { invokeFunction })).resolves.toBeUndefined()
    expect(invokeFunction).toHaveBeenCalledWith('send-support-ticket', { type: 'issue', message: 'x' })
  })
})

describe('the pages\' submit', () => {
  const texts = { sent: 'Support ticket sent successfully', failed: 'Failed to send support ticket. Please try again.' }
  it('toasts success after the ticket went out', async () => {
    const toast = vi.fn()
    const send = vi.fn(async () => {})
    await supportSubmitter(toast, texts, send)('feedback', 'hi')
    expect(send).toHaveBeenCalledWith('feedback', 'hi')
    expect(toast.mock.calls).toEqual([[texts.sent, 'success']])
  })

  it('toasts the failure and rejects with the same error', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const toast = vi.fn()
    const error = new Error('Rate limited')
    await expect(supportSubmitter(toast, texts, async () => Promise.reject(error))('issue', 'x')).rejects.toBe(error)
    expect(toast.mock.calls).toEqual([[texts.failed, 'error']])
    expect(console.error).toHaveBeenCalledWith('Failed to send support ticket:', error)
  })
})

describe('SupportDialog', () => {
  let host: FakeHost
  beforeEach(() => {
    host = installFakeHost({ get_app_version: () => '1.4.2' })
  })
  afterEach(() => host.uninstall())

  function setup(props: Partial<SupportDialogProps> = {}) {
    const all: SupportDialogProps = {
      isOpen: true,
      onClose: vi.fn(),
      onSubmit: vi.fn(async () => {}),
      ...props,
    }
    const view = render(<SupportDialog {...all} />)
    return { props: all, rerender: (p: Partial<SupportDialogProps>) => view.rerender(<SupportDialog {...all} {...p} />) }
  }
  const box = () => screen.getByRole('textbox')
  const submit = () => screen.getByRole('button', { name: 'Submit' })

  it.each([
    ['', false],
    [' \n\t ', false],
    [' a ', true],
  ])('message %j enables Submit: %s', async (text, enabled) => {
    setup()
    if (text) await userEvent.type(box(), text)
    if (enabled) expect(submit()).toBeEnabled()
    else expect(submit()).toBeDisabled()
  })

  it('sends the untrimmed message with the chosen type and shows the confirmation', async () => {
    const { props } = setup()
    await userEvent.click(screen.getByRole('button', { name: 'Share Feedback' }))
    await userEvent.type(box(), '  more dark mode ')
    await userEvent.click(submit())
    expect(props.onSubmit).toHaveBeenCalledWith('feedback', '  more dark mode ')
    expect(await screen.findByText('Message sent')).toBeInTheDocument()
    expect(screen.getByText('App version: 1.4.2')).toBeInTheDocument()
  })

  it('shows "Sending..." and holds Cancel while the ticket goes out; a refusal keeps the form', async () => {
    const gate = deferred()
    const onSubmit = vi.fn(() => gate.promise)
    setup({ onSubmit })
    await userEvent.click(screen.getByRole('button', { name: 'Share Feedback' }))
    await userEvent.type(box(), 'keep me')
    await userEvent.click(submit())
    expect(screen.getByRole('button', { name: 'Sending...' })).toBeDisabled()
    expect(screen.getByRole('button', { name: 'Cancel' })).toBeDisabled()
    await act(async () => gate.reject(new Error('offline')))
    expect(box()).toHaveValue('keep me')
    expect(screen.getByRole('button', { name: 'Share Feedback' })).toHaveAttribute('aria-pressed', 'true')
    await userEvent.click(submit())
    expect(onSubmit).toHaveBeenCalledTimes(2)
  })

  it('switching the type changes only the placeholder and the highlight', async () => {
    setup()
    await userEvent.type(box(), 'typed')
    expect(box()).toHaveAttribute('placeholder', "Describe the issue you're experiencing...")
    await userEvent.click(screen.getByRole('button', { name: 'Share Feedback' }))
    expect(box()).toHaveAttribute('placeholder', 'Share your thoughts or suggestions...')
    expect(box()).toHaveValue('typed')
    expect(screen.getByRole('button', { name: 'Report an Issue' })).toHaveAttribute('aria-pressed', 'false')
  })

  it.each([
    ['Cancel', () => userEvent.click(screen.getByRole('button', { name: 'Cancel' }))],
    ['Escape', () => userEvent.keyboard('{Escape}')],
  ])('%s resets the form and asks to close', async (_, close) => {
    const { props, rerender } = setup()
    await userEvent.click(screen.getByRole('button', { name: 'Share Feedback' }))
    await userEvent.type(box(), 'draft')
    await close()
    expect(props.onClose).toHaveBeenCalledTimes(1)
    rerender({ isOpen: false })
    rerender({ isOpen: true })
    expect(box()).toHaveValue('')
    expect(screen.getByRole('button', { name: 'Report an Issue' })).toHaveAttribute('aria-pressed', 'true')
  })

  it('after a sent ticket, Close and reopening show an empty form', async () => {
    const { props, rerender } = setup()
    await userEvent.type(box(), 'hello')
    await userEvent.click(submit())
    await userEvent.click(await screen.findByRole('button', { name: 'Close' }))
    expect(props.onClose).toHaveBeenCalledTimes(1)
    rerender({ isOpen: false })
    rerender({ isOpen: true })
    expect(screen.getByText('Get Support')).toBeInTheDocument()
    expect(box()).toHaveValue('')
  })

  it('shows "Loading..." until the version is known and drops one that comes after a close', async () => {
    let release!: (v: string) => void
    host.handle('get_app_version', () => new Promise((resolve) => (release = resolve)))
    const { rerender } = setup()
    expect(screen.getByText('App version: Loading...')).toBeInTheDocument()
    await vi.waitFor(() => expect(release).toBeDefined())
    rerender({ isOpen: false })
    host.handle('get_app_version', () => new Promise(() => {}))
    await act(async () => release('9.9.9'))
    rerender({ isOpen: true })
    expect(screen.getByText('App version: Loading...')).toBeInTheDocument()
  })
})
