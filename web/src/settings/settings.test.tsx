import { act, render, screen, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import type { ReactElement } from 'react'
import { backendApi } from '../bridge/backendApi'
import { installFakeHost, type FakeCommand, type FakeHost } from '../bridge/fakeHost'
import type { UpdateCheckResult, UpdateReleaseInfo, Workspace } from '../bridge/types'
import { i18n, initTranslations } from '../i18n/i18n'
import { LanguageContext, type LanguageContextValue } from '../i18n/LanguageProvider'
import { supportedLanguages } from '../i18n/languages'
import { SettingsDialog, type SettingsDialogFullProps } from './SettingsDialog'
import { releaseSizeText } from './updateStatus'

beforeAll(() => initTranslations('en'))

let host: FakeHost | undefined
afterEach(() => {
  host?.uninstall()
  host = undefined
})

const personal: Workspace = { id: 'personal', name: 'Personal', color: '#6366F1', createdAt: '', isDefault: true }
const team: Workspace = { id: 'team', name: 'Team', color: '#EC4899', createdAt: '', isDefault: false }
const club: Workspace = { id: 'club', name: 'Club', color: '#22C55E', createdAt: '', isDefault: false }

const deleted = (n: number) => ({ success: true, transcriptions_deleted: n, voice_notes_deleted: 1, subtitles_deleted: 0, error: null })

function deferred<T = void>() {
  let resolve!: (value: T) => void
  let reject!: (error: unknown) => void
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)))
  return { promise, resolve, reject }
}

const release = (extra: Partial<UpdateReleaseInfo> = {}) =>
  ({ version: '2.0.0', channel: 'stable', mandatory: false, min_supported_version: null, release_notes: '', installer_url: '', installer_sha256: '', ...extra }) as UpdateReleaseInfo

interface Setup {
  commands?: Record<string, FakeCommand>
  desktop?: boolean
  setLanguage?: (code: string) => Promise<boolean>
  props?: Partial<SettingsDialogFullProps>
}

function setup({ commands = {}, desktop = true, setLanguage = async () => true, props = {} }: Setup = {}) {
  if (desktop) {
    host = installFakeHost({
      get_transcripts_path: () => '/srv/store',
      list_audio_devices: () => [],
      get_selected_microphone: () => null,
      list_workspaces: () => [personal, team],
      check_model_status: () => ({ downloaded: false, display_name: 'x', size_mb: 1 }),
      get_app_version: () => '1.4.2',
      'plugin:dialog|open': () => '/mnt/new',
      ...commands,
    })
  }
  const language: LanguageContextValue = { currentLanguage: 'en', supportedLanguages, setLanguage: vi.fn(setLanguage), isInitialized: true }
  const toast = vi.fn()
  const base: SettingsDialogFullProps = {
    isOpen: true,
    onClose: vi.fn(),
    onToast: toast,
    userEmail: 'ada@example.com',
    userName: 'Ada',
    onLogout: vi.fn(),
    onDeleteAccount: vi.fn(async () => {}),
    gpuAvailable: false,
    gpuName: null,
    computeDevice: 'cpu',
    onComputeDeviceChange: vi.fn(),
    availableUpdateRelease: null,
    onStorageLocationChanged: vi.fn(),
    storeManagedUpdates: false,
    reload: vi.fn(),
    ...props,
  }
  const wrap = (p: SettingsDialogFullProps): ReactElement => (
    <LanguageContext.Provider value={language}>
      <SettingsDialog {...p} />
    </LanguageContext.Provider>
  )
  const view = render(wrap(base))
  return { toast, props: base, language, rerender: (p: Partial<SettingsDialogFullProps>) => view.rerender(wrap({ ...base, ...p })) }
}

const tabPanel = (id: string) => within(document.querySelector(`[role=tabpanel][data-tab="${id}"]`) as HTMLElement)
const activeTab = () => document.querySelector('[role=tabpanel]:not([hidden])')?.getAttribute('data-tab')
const openTab = (name: string) => userEvent.click(screen.getByRole('tab', { name }))

describe('settings dialog frame', () => {
  it('draws nothing while closed and closes from the backdrop and the close button', async () => {
    const { props, rerender } = setup({ props: { isOpen: false } })
    expect(screen.queryByRole('dialog')).toBeNull()
    rerender({ isOpen: true })
    expect(screen.getByRole('dialog')).toHaveTextContent('Manage your preferences')
    await userEvent.click(screen.getByTestId('settings-backdrop'))
    await userEvent.click(screen.getByRole('button', { name: 'Close' }))
    expect(props.onClose).toHaveBeenCalledTimes(2)
  })

  it('lists the five tabs in order and switches on a click', async () => {
    setup()
    expect(screen.getAllByRole('tab').map((t) => t.textContent)).toEqual(['Account', 'General', 'Models', 'Privacy', 'About'])
    await openTab('About')
    expect(activeTab()).toBe('about')
  })

  it.each([
    [[undefined], 'account'],
    [['privacy'], 'privacy'],
    // Closing clears the opener's tab, so the next one always takes effect.
    [['privacy', undefined, 'account'], 'account'],
    [['models', undefined, 'models'], 'models'],
  ] as const)('openers %j end on %s', async (openers, expected) => {
    const { rerender } = setup({ props: { isOpen: false } })
    for (const tab of openers) rerender({ isOpen: tab !== undefined || openers.length === 1, initialTab: tab })
    rerender({ isOpen: true, initialTab: openers[openers.length - 1] })
    expect(activeTab()).toBe(expected)
  })
})

describe('hosted controls', () => {
  it('checks the models each time the Models tab is shown', async () => {
    setup()
    expect(host!.callsOf('check_model_status')).toHaveLength(0)
    await openTab('Models')
    await vi.waitFor(() => expect(host!.callsOf('check_model_status').map((c) => c.args.modelId)).toEqual(['base', 'small', 'fast2', 'summary-qwen']))
    await openTab('About')
    await openTab('Models')
    await vi.waitFor(() => expect(host!.callsOf('check_model_status')).toHaveLength(8))
  })

  it('passes a compute-device choice to the frame', async () => {
    const { props } = setup({ props: { initialTab: 'general', gpuAvailable: true, gpuName: 'RTX' } })
    await userEvent.click(tabPanel('general').getByRole('button', { pressed: false }))
    expect(props.onComputeDeviceChange).toHaveBeenCalledWith('gpu')
  })
})

describe('opening', () => {
  it('shows the storage path and the version, asked again on each opening', async () => {
    let path = '/srv/store'
    const { rerender } = setup({ commands: { get_transcripts_path: () => path } })
    await openTab('General')
    expect(await screen.findByText('/srv/store')).toHaveAttribute('title', '/srv/store')
    await openTab('About')
    expect(screen.getByTestId('version')).toHaveTextContent('1.4.2')
    rerender({ isOpen: false })
    path = '/srv/other'
    rerender({ isOpen: true })
    await openTab('General')
    expect(await screen.findByText('/srv/other')).toBeInTheDocument()
    expect(host!.callsOf('get_transcripts_path')).toHaveLength(2)
  })

  it('drops a version that arrives after the dialog closed', async () => {
    const late = deferred<string>()
    const { rerender } = setup({ props: { initialTab: 'about' }, commands: { get_app_version: () => late.promise } })
    expect(screen.getByTestId('version')).toHaveTextContent('Loading...')
    await vi.waitFor(() => expect(host!.callsOf('get_app_version')).toHaveLength(1))
    rerender({ isOpen: false })
    host!.handle('get_app_version', () => new Promise(() => {}))
    await act(async () => late.resolve('9.9.9'))
    rerender({ isOpen: true })
    expect(screen.getByTestId('version')).toHaveTextContent('Loading...')
  })

  it('outside the desktop shell loads nothing and keeps "Loading..." with Open disabled', async () => {
    setup({ desktop: false, props: { initialTab: 'general' } })
    expect(screen.getByTestId('storage-path')).toHaveTextContent('Loading...')
    expect(tabPanel('general').getByRole('button', { name: 'Open' })).toBeDisabled()
    await openTab('Privacy')
    await userEvent.click(screen.getByTestId('workspace-selector'))
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(['All Workspaces'])
  })
})

describe('account tab', () => {
  it('shows the profile fields; the name follows the property', () => {
    const { rerender } = setup()
    expect(screen.getByPlaceholderText('Enter your name')).toHaveValue('Ada')
    expect(screen.getByDisplayValue('ada@example.com')).toHaveAttribute('readonly')
    rerender({ userName: 'Ada Lovelace' })
    expect(screen.getByPlaceholderText('Enter your name')).toHaveValue('Ada Lovelace')
  })

  it.each([
    ['unchanged language', null, true, null],
    ['saved', 'de', true, ['Settings saved successfully', 'success']],
    ['refused', 'fr', false, ['Failed to save settings', 'error']],
  ] as const)('Save Changes, %s', async (_, choice, answer, toast) => {
    const { toast: onToast, language } = setup({ setLanguage: async () => answer })
    if (choice) await userEvent.selectOptions(screen.getByRole('combobox'), choice)
    await userEvent.click(screen.getByRole('button', { name: 'Save Changes' }))
    if (toast) {
      expect(language.setLanguage).toHaveBeenCalledWith(choice)
      expect(onToast).toHaveBeenCalledWith(...toast)
    } else {
      expect(language.setLanguage).not.toHaveBeenCalled()
      expect(onToast).not.toHaveBeenCalled()
    }
    expect(screen.getByRole('button', { name: 'Save Changes' })).toBeEnabled()
  })

  it('confirms the change in the language just chosen', async () => {
    const { toast } = setup({ setLanguage: async (code) => (await i18n.changeLanguage(code), true) })
    try {
      await userEvent.selectOptions(screen.getByRole('combobox'), 'de')
      await userEvent.click(screen.getByRole('button', { name: 'Save Changes' }))
      expect(toast).toHaveBeenCalledWith('Einstellungen erfolgreich gespeichert', 'success')
    } finally {
      await act(() => i18n.changeLanguage('en'))
    }
  })

  it('shows "Saving..." and locks the selector while the language is applied', async () => {
    const gate = deferred<boolean>()
    const { language } = setup({ setLanguage: () => gate.promise })
    await userEvent.selectOptions(screen.getByRole('combobox'), 'it')
    await userEvent.click(screen.getByRole('button', { name: 'Save Changes' }))
    expect(screen.getByRole('button', { name: 'Saving...' })).toBeDisabled()
    expect(screen.getByRole('combobox')).toBeDisabled()
    await act(async () => gate.resolve(true))
    expect(screen.getByRole('button', { name: 'Save Changes' })).toBeEnabled()
    expect(language.setLanguage).toHaveBeenCalledTimes(1)
  })

  it('signs out at once', async () => {
    const { props } = setup()
    await userEvent.click(screen.getByRole('button', { name: 'Sign Out' }))
    expect(props.onLogout).toHaveBeenCalledTimes(1)
  })

  it('offers the local user of an offline build no sign-out and no account deletion', async () => {
    setup({ props: { offlineUser: true } })
    const account = tabPanel('account')
    expect(account.queryByRole('button', { name: 'Sign Out' })).toBeNull()
    expect(account.queryByRole('button', { name: 'Delete Account' })).toBeNull()
    expect(account.getByRole('button', { name: 'Save Changes' })).toBeEnabled()
  })
})

describe('account deletion', () => {
  const panel = () => within(screen.getByRole('alertdialog'))
  async function confirm(tick: boolean) {
    await userEvent.click(tabPanel('account').getByRole('button', { name: 'Delete Account' }))
    if (tick) await userEvent.click(panel().getByRole('checkbox'))
    await userEvent.click(panel().getByRole('button', { name: 'Delete Account' }))
  }

  it('asks first; Cancel closes the panel and unticks the box', async () => {
    const { props } = setup()
    await userEvent.click(screen.getByRole('button', { name: 'Delete Account' }))
    expect(panel().getByText('Delete account?')).toBeInTheDocument()
    await userEvent.click(panel().getByRole('checkbox'))
    await userEvent.click(panel().getByRole('button', { name: 'Cancel' }))
    expect(screen.queryByRole('alertdialog')).toBeNull()
    await userEvent.click(screen.getByRole('button', { name: 'Delete Account' }))
    expect(panel().getByRole('checkbox')).not.toBeChecked()
    expect(props.onDeleteAccount).not.toHaveBeenCalled()
  })

  const wipeCases: {
    name: string
    tick: boolean
    commands?: Record<string, FakeCommand>
    toasts: [string, string][]
    deletes: boolean
  }[] = [
    { name: 'without the wipe', tick: false, toasts: [], deletes: true },
    {
      name: 'wipe removing one workspace',
      tick: true,
      commands: { list_workspaces: () => [personal, team, club], delete_all_workspace_data: () => deleted(1), delete_workspace: (a) => a.workspaceId === 'team' },
      toasts: [['Local data deleted across all workspaces. Removed 1 workspace(s).', 'success']],
      deletes: true,
    },
    {
      name: 'wipe with nothing to remove',
      tick: true,
      commands: { list_workspaces: () => [personal], delete_all_workspace_data: () => deleted(0) },
      toasts: [['Local data deleted from all workspaces.', 'success']],
      deletes: true,
    },
    {
      name: 'a workspace whose data stays, without a reason',
      tick: true,
      commands: { delete_all_workspace_data: (a) => (a.workspaceId === 'team' ? { ...deleted(0), success: false, error: '' } : deleted(0)) },
      toasts: [['Failed to delete data in workspace "Team"', 'error']],
      deletes: false,
    },
    {
      name: 'a workspace whose data stays, with the host reason',
      tick: true,
      commands: { delete_all_workspace_data: () => ({ ...deleted(0), success: false, error: 'Disk is read-only' }) },
      toasts: [['Disk is read-only', 'error']],
      deletes: false,
    },
    {
      name: 'an unreadable workspace list',
      tick: true,
      commands: { list_workspaces: () => { throw 'No active user' } },
      toasts: [['Failed to delete account.', 'error']],
      deletes: false,
    },
  ]

  it.each(wipeCases)('$name', async ({ tick, commands, toasts, deletes }) => {
    const { props, toast } = setup({ commands })
    await confirm(tick)
    await vi.waitFor(() => expect(toast.mock.calls.length + (props.onClose as ReturnType<typeof vi.fn>).mock.calls.length).toBeGreaterThan(0))
    expect(toast.mock.calls).toEqual(toasts)
    expect(props.onDeleteAccount).toHaveBeenCalledTimes(deletes ? 1 : 0)
    expect(props.onClose).toHaveBeenCalledTimes(deletes ? 1 : 0)
    if (deletes) expect(screen.queryByRole('alertdialog')).toBeNull()
    else expect(panel().getByRole('button', { name: 'Delete Account' })).toBeEnabled()
    if (!tick) expect(host!.callsOf('delete_all_workspace_data')).toHaveLength(0)
  })

  it('wipes every workspace in list order, then removes only the non-default ones', async () => {
    setup({ commands: { list_workspaces: () => [team, personal, club], delete_all_workspace_data: () => deleted(0), delete_workspace: () => true } })
    await confirm(true)
    await vi.waitFor(() => expect(host!.callsOf('delete_workspace')).toHaveLength(2))
    expect(host!.callsOf('delete_all_workspace_data').map((c) => c.args)).toEqual(
      ['team', 'personal', 'club'].map((workspaceId) => ({ workspaceId, allWorkspaces: true })),
    )
    expect(host!.callsOf('delete_workspace').map((c) => c.args.workspaceId)).toEqual(['team', 'club'])
  })

  it('is busy while the account is deleted, and keeps the panel after a refusal', async () => {
    const gate = deferred()
    const { toast, props } = setup({ props: { onDeleteAccount: vi.fn(() => gate.promise) } })
    await confirm(false)
    expect(panel().getByRole('button', { name: 'Deleting...' })).toBeDisabled()
    expect(panel().getByRole('button', { name: 'Cancel' })).toBeDisabled()
    expect(panel().getByRole('checkbox')).toBeDisabled()
    expect(tabPanel('account').getByRole('button', { name: 'Deleting...' })).toBeDisabled()
    await act(async () => gate.reject(new Error('The account service is unreachable')))
    expect(toast).toHaveBeenCalledWith('The account service is unreachable', 'error')
    expect(props.onClose).not.toHaveBeenCalled()
    expect(panel().getByRole('button', { name: 'Delete Account' })).toBeEnabled()
    expect(tabPanel('account').getByRole('button', { name: 'Delete Account' })).toBeEnabled()
  })

  it('says so when deletion is not offered', async () => {
    const { toast } = setup({ props: { onDeleteAccount: undefined } })
    await confirm(false)
    expect(toast).toHaveBeenCalledWith('Delete account is not available right now.', 'error')
  })
})

describe('storage location', () => {
  it('opens the loaded folder and reports a host failure', async () => {
    const { toast } = setup({ props: { initialTab: 'general' }, commands: { show_in_folder: () => { throw 'gone' } } })
    const open = await vi.waitFor(() => {
      const button = tabPanel('general').getByRole('button', { name: 'Open' })
      expect(button).toBeEnabled()
      return button
    })
    await userEvent.click(open)
    expect(host!.callsOf('show_in_folder')[0].args).toEqual({ path: '/srv/store' })
    expect(toast).toHaveBeenCalledWith('Failed to open storage folder', 'error')
  })

  it('keeps Open disabled after "Unable to load path", and Change Location still works', async () => {
    const { toast } = setup({
      props: { initialTab: 'general' },
      commands: { get_transcripts_path: () => { throw 'denied' }, change_storage_location: () => ({ success: true, new_path: '/mnt/new', files_moved: 3, error: null }) },
    })
    expect(await screen.findByText('Unable to load path')).toBeInTheDocument()
    expect(tabPanel('general').getByRole('button', { name: 'Open' })).toBeDisabled()
    await userEvent.click(screen.getByRole('button', { name: 'Change Location' }))
    await vi.waitFor(() => expect(toast).toHaveBeenCalledWith('Storage location changed successfully. 3 items moved.', 'success'))
    expect(screen.getByTestId('storage-path')).toHaveTextContent('/mnt/new')
    expect(tabPanel('general').getByRole('button', { name: 'Open' })).toBeEnabled()
  })

  it.each([
    ['one item', { success: true, new_path: '/mnt/new', files_moved: 1, error: null }, ['Storage location changed successfully. 1 item moved.', 'success'], true],
    ['no count', { success: true, new_path: '/mnt/new', error: null }, ['Storage location changed successfully. 0 items moved.', 'success'], true],
    ['a refusal', { success: false, new_path: null, files_moved: null, error: 'Selected path is not a directory' }, ['Selected path is not a directory', 'error'], false],
    ['a refusal without reason', { success: false, new_path: null, files_moved: null, error: '' }, ['Failed to change storage location', 'error'], false],
    ['success without a path', { success: true, new_path: null, files_moved: 2, error: null }, ['Failed to change storage location', 'error'], false],
  ])('a move with %s', async (_, answer, shown, changed) => {
    const { toast, props } = setup({ props: { initialTab: 'general' }, commands: { change_storage_location: () => answer } })
    await userEvent.click(screen.getByRole('button', { name: 'Change Location' }))
    await vi.waitFor(() => expect(toast).toHaveBeenCalledWith(...shown))
    expect(host!.callsOf('change_storage_location')[0].args).toEqual({ newPath: '/mnt/new' })
    expect(props.onStorageLocationChanged).toHaveBeenCalledTimes(changed ? 1 : 0)
  })

  it('passes the rejection text of a failed move on', async () => {
    const { toast } = setup({ props: { initialTab: 'general' }, commands: { change_storage_location: () => { throw 'Target folder is not empty' } } })
    await userEvent.click(screen.getByRole('button', { name: 'Change Location' }))
    await vi.waitFor(() => expect(toast).toHaveBeenCalledWith('Target folder is not empty', 'error'))
  })

  const portalDown: FakeCommand = () => {
    throw 'portal down'
  }
  it.each([
    ['cancelled', () => null, []],
    ['failing', portalDown, [['Failed to change storage location', 'error']]],
  ])('a %s picker moves nothing', async (_, picker, toasts) => {
    const { toast } = setup({ props: { initialTab: 'general' }, commands: { 'plugin:dialog|open': picker } })
    await userEvent.click(screen.getByRole('button', { name: 'Change Location' }))
    await vi.waitFor(() => expect(toast.mock.calls).toEqual(toasts))
    expect(host!.callsOf('change_storage_location')).toHaveLength(0)
    expect(screen.getByRole('button', { name: 'Change Location' })).toBeEnabled()
  })

  it('locks both buttons while files move', async () => {
    const gate = deferred<unknown>()
    setup({ props: { initialTab: 'general' }, commands: { change_storage_location: () => gate.promise } })
    await screen.findByText('/srv/store')
    await userEvent.click(screen.getByRole('button', { name: 'Change Location' }))
    expect(await screen.findByRole('button', { name: 'Moving Files...' })).toBeDisabled()
    expect(tabPanel('general').getByRole('button', { name: 'Open' })).toBeDisabled()
    await act(async () => gate.resolve({ success: false, error: 'x' }))
    expect(screen.getByRole('button', { name: 'Change Location' })).toBeEnabled()
  })
})

describe('microphone selection', () => {
  const mics = [
    { id: 0, name: 'Built-in', isDefault: true },
    { id: 4, name: 'USB Headset', isDefault: false },
  ]
  it.each([
    ['a stored device', mics, 4, 'USB Headset', 'USB Headset'],
    ['a stored device no longer listed', mics, 9, 'Unknown Device', null],
    ['nothing stored', mics, null, 'Built-in', 'Built-in (Default)'],
    ['nothing stored and no default', [mics[1]], null, 'System Default', null],
  ])('shows %s', async (_, devices, stored, label, checked) => {
    setup({ props: { initialTab: 'general' }, commands: { list_audio_devices: () => devices, get_selected_microphone: () => stored } })
    const button = screen.getByTestId('microphone-button')
    await vi.waitFor(() => expect(button).toHaveTextContent(label))
    await userEvent.click(button)
    const marked = screen.queryAllByRole('option', { selected: true }).filter((o) => o.querySelector('[aria-label=selected]'))
    expect(marked.map((o) => o.textContent)).toEqual(checked ? [checked] : [])
  })

  it('says no microphone was found when the device list cannot be had', async () => {
    setup({ props: { initialTab: 'general' }, commands: { list_audio_devices: undefined as unknown as FakeCommand } })
    const button = screen.getByTestId('microphone-button')
    await vi.waitFor(() => expect(button).toBeEnabled())
    await userEvent.click(button)
    expect(screen.getByText('No microphones detected')).toBeInTheDocument()
  })

  const refuse: FakeCommand = () => {
    throw 'settings file is read-only'
  }
  it.each([
    ['stored', () => null, ['Microphone updated', 'success'], 'USB Headset'],
    ['refused', refuse, ['Failed to set microphone', 'error'], 'Built-in'],
  ] as const)('a choice that is %s', async (_, answer, toast, label) => {
    const { toast: onToast } = setup({ props: { initialTab: 'general' }, commands: { list_audio_devices: () => mics, set_selected_microphone: answer } })
    const button = screen.getByTestId('microphone-button')
    await vi.waitFor(() => expect(button).toHaveTextContent('Built-in'))
    await userEvent.click(button)
    await userEvent.click(screen.getByText('USB Headset'))
    expect(host!.callsOf('set_selected_microphone')[0].args).toEqual({ deviceId: 4 })
    expect(onToast).toHaveBeenCalledWith(...toast)
    expect(button).toHaveTextContent(label)
  })

  it('keeps the old list when a refresh fails', async () => {
    // The command wrapper answers an empty list on failure; a caller that rejects keeps what was shown.
    let fail = false
    const api = {
      ...backendApi,
      listAudioDevices: async () => {
        if (fail) throw new Error('busy')
        return mics
      },
    }
    setup({ props: { initialTab: 'general', api } })
    const button = screen.getByTestId('microphone-button')
    await vi.waitFor(() => expect(button).toHaveTextContent('Built-in'))
    fail = true
    await userEvent.click(screen.getByRole('button', { name: 'Refresh microphone list' }))
    await vi.waitFor(() => expect(button).toBeEnabled())
    await userEvent.click(button)
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(['Built-in (Default)', 'USB Headset'])
  })
})

describe('privacy tab', () => {
  async function selectAndDelete(name: string | null) {
    await userEvent.click(screen.getByTestId('workspace-selector'))
    if (name) await userEvent.click(screen.getByRole('option', { name }))
    else await userEvent.click(screen.getByTestId('workspace-selector'))
    await userEvent.click(screen.getByRole('button', { name: 'Delete All Data' }))
    await userEvent.click(screen.getByRole('button', { name: 'Delete All' }))
  }
  const result = () => screen.findByTestId('privacy-result')

  it('lists the workspaces each time the tab is shown; a failed list keeps the old one', async () => {
    let fail = false
    setup({ commands: { list_workspaces: () => { if (fail) throw 'x'; return [personal, team] } } })
    await openTab('Privacy')
    await userEvent.click(screen.getByTestId('workspace-selector'))
    await vi.waitFor(() => expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(['All Workspaces', 'Personal', 'Team']))
    fail = true
    await openTab('Account')
    await openTab('Privacy')
    await vi.waitFor(() => expect(host!.callsOf('list_workspaces')).toHaveLength(2))
    expect(screen.getAllByRole('option')).toHaveLength(3)
  })

  it('marks the chosen workspace in the list with a check', async () => {
    setup({ props: { initialTab: 'privacy' } })
    await userEvent.click(screen.getByTestId('workspace-selector'))
    const chosen = () => screen.getAllByRole('option').filter((o) => o.getAttribute('aria-selected') === 'true')
    await vi.waitFor(() => expect(chosen().map((o) => o.textContent)).toEqual(['All Workspaces']))
    expect(within(chosen()[0]).getByTestId('selected-check')).toBeInTheDocument()
    await userEvent.click(screen.getByRole('option', { name: 'Team' }))
    expect(screen.getByTestId('workspace-selector')).toHaveTextContent('Team')
    await userEvent.click(screen.getByTestId('workspace-selector'))
    expect(chosen().map((o) => o.textContent)).toEqual(['Team'])
    expect(screen.getAllByTestId('selected-check')).toHaveLength(1)
  })

  it('asks first and goes back on Cancel; the help line shows only before asking', async () => {
    const help = 'This will permanently delete all data from the selected workspace.'
    setup({ props: { initialTab: 'privacy' } })
    expect(screen.getByText(help)).toBeInTheDocument()
    await userEvent.click(screen.getByRole('button', { name: 'Delete All Data' }))
    expect(screen.getByTestId('privacy-confirm')).toHaveTextContent('All data from ALL workspaces will be permanently deleted.')
    expect(screen.getByTestId('privacy-confirm')).toHaveTextContent('• All non-default workspaces')
    expect(screen.queryByText(help)).toBeNull()
    await userEvent.click(screen.getByRole('button', { name: 'Cancel' }))
    expect(screen.getByRole('button', { name: 'Delete All Data' })).toBeInTheDocument()
    expect(screen.getByText(help)).toBeInTheDocument()
    expect(host!.callsOf('delete_all_workspace_data')).toHaveLength(0)
  })

  it('names the one workspace in bold and leaves out the removal bullet', async () => {
    setup({ props: { initialTab: 'privacy' } })
    await userEvent.click(screen.getByTestId('workspace-selector'))
    await userEvent.click(await screen.findByRole('option', { name: 'Team' }))
    await userEvent.click(screen.getByRole('button', { name: 'Delete All Data' }))
    const warning = screen.getByTestId('privacy-confirm')
    expect(warning).toHaveTextContent('All files in the Team workspace will be permanently deleted, including:')
    expect(warning.querySelector('strong')).toHaveTextContent(/^Team$/)
    expect(within(warning).getAllByRole('listitem')).toHaveLength(3)
  })

  it.each<[string, Workspace[], (a: Record<string, unknown>) => boolean, string | null, string]>([
    ['one workspace left behind', [personal, team, club], (a) => a.workspaceId === 'club', null, 'Deleted 9 items and 1 workspace(s). Only the default workspace remains.'],
    ['none removed', [personal, team], () => false, null, 'Deleted 6 items from all workspaces.'],
    ['items the host could not remove', [personal, team], () => false, 'Some items could not be deleted: Transcriptions/17', 'Some items could not be deleted: Transcriptions/17'],
    ['a wipe refused without a reason', [personal, team], () => false, '', 'Failed to delete data in workspace "Personal"'],
  ])('all workspaces, %s', async (_, listed, removable, failure, message) => {
    const { props } = setup({
      props: { initialTab: 'privacy' },
      commands: {
        list_workspaces: () => listed,
        delete_all_workspace_data: (a) =>
          a.workspaceId === 'personal' && failure !== null ? { ...deleted(2), success: false, error: failure } : deleted(2),
        delete_workspace: removable,
      },
    })
    await vi.waitFor(() => expect(host!.callsOf('list_workspaces')).toHaveLength(1))
    await selectAndDelete(null)
    const view = await result()
    expect(view).toHaveAttribute('data-success', String(failure === null))
    expect(view).toHaveTextContent(message)
    // A wipe of every workspace also takes the older layout's items beside the back end.
    expect(host!.callsOf('delete_all_workspace_data').map((c) => c.args.allWorkspaces)).toEqual(listed.map(() => true))
    expect(host!.callsOf('delete_workspace').map((c) => c.args.workspaceId)).toEqual(listed.filter((w) => !w.isDefault).map((w) => w.id))
    expect(host!.callsOf('list_workspaces')).toHaveLength(2)
    expect(props.onStorageLocationChanged).toHaveBeenCalledTimes(1)
    if (failure !== null) {
      expect(within(view).getByRole('button', { name: 'Close' })).toBeInTheDocument()
      return
    }
    await userEvent.click(screen.getByRole('button', { name: 'Done & Refresh' }))
    expect(props.reload).toHaveBeenCalledTimes(1)
  })

  it.each([
    ['deleted', deleted(3), true, 'Deleted 4 items from Team.'],
    ['refused with a reason', { ...deleted(0), success: false, error: 'Folder is in use' }, false, 'Folder is in use'],
    ['refused without a reason', { ...deleted(0), success: false, error: null }, false, 'Failed to delete data'],
  ])('one workspace, %s, keeps the workspace', async (_, answer, success, message) => {
    const { props } = setup({ props: { initialTab: 'privacy' }, commands: { delete_all_workspace_data: () => answer } })
    await vi.waitFor(() => expect(host!.callsOf('list_workspaces')).toHaveLength(1))
    await selectAndDelete('Team')
    const view = await result()
    expect(view).toHaveAttribute('data-success', String(success))
    expect(view).toHaveTextContent(message)
    expect(host!.callsOf('delete_all_workspace_data').map((c) => c.args)).toEqual([{ workspaceId: 'team' }])
    expect(host!.callsOf('delete_workspace')).toHaveLength(0)
    expect(props.onStorageLocationChanged).toHaveBeenCalledTimes(1)
  })

  it('reports a failed operation without reloading the library, and Close clears it', async () => {
    let listings = 0
    const { props } = setup({
      props: { initialTab: 'privacy' },
      commands: { list_workspaces: () => { if (++listings > 1) throw 'No active user'; return [personal] }, delete_all_workspace_data: () => deleted(1) },
    })
    await vi.waitFor(() => expect(listings).toBe(1))
    await selectAndDelete(null)
    const view = await result()
    expect(view).toHaveTextContent('Failed to delete workspace data')
    expect(props.onStorageLocationChanged).not.toHaveBeenCalled()
    await userEvent.click(within(view).getByRole('button', { name: 'Close' }))
    expect(screen.queryByTestId('privacy-result')).toBeNull()
    expect(screen.getByRole('button', { name: 'Delete All Data' })).toBeInTheDocument()
  })

  it('shows "Deleting data..." while it runs, and keeps an undismissed result over a close', async () => {
    const gate = deferred<unknown>()
    const { rerender } = setup({ props: { initialTab: 'privacy' }, commands: { delete_all_workspace_data: () => gate.promise } })
    await vi.waitFor(() => expect(host!.callsOf('list_workspaces')).toHaveLength(1))
    await selectAndDelete('Team')
    expect(screen.getByText('Deleting data...')).toBeInTheDocument()
    await act(async () => gate.resolve(deleted(1)))
    await result()
    rerender({ isOpen: false, initialTab: undefined })
    rerender({ isOpen: true, initialTab: 'privacy' })
    expect(await result()).toHaveTextContent('Deleted 2 items from Team.')
    expect(screen.getByTestId('workspace-selector')).toHaveTextContent('Team')
  })

  it('shows the placeholder when the selected workspace is gone from the list', async () => {
    let listed = [personal, team]
    setup({ props: { initialTab: 'privacy' }, commands: { list_workspaces: () => listed } })
    await userEvent.click(screen.getByTestId('workspace-selector'))
    await userEvent.click(await screen.findByRole('option', { name: 'Team' }))
    listed = [personal]
    await openTab('About')
    await openTab('Privacy')
    await vi.waitFor(() => expect(screen.getByTestId('workspace-selector')).toHaveTextContent('Select Workspace'))
  })
})

describe('release size text', () => {
  it.each([
    [{ installer_size: 1_073_741_824 }, '1.0 GB'],
    [{ installer_size: 1_610_612_736 }, '1.5 GB'],
    [{ installer_size: 104_857_600 }, '100 MB'],
    [{ installer_size: 314_572 }, '1 MB'],
    [{ installer_size: null, estimated_download_bytes: 943_718_400 }, '900 MB'],
    [{ installer_size: 0, estimated_download_bytes: 943_718_400 }, ''],
    [{}, ''],
    [{ installer_size: Number.NaN }, ''],
    [{ installer_size: -5 }, ''],
  ])('%j gives %j', (sizes, text) => {
    expect(releaseSizeText(sizes)).toBe(text)
  })
})

describe('about tab', () => {
  const status = () => screen.getByTestId('update-status')
  const hint = () => screen.getByTestId('update-hint')

  it.each([
    ['no release', {}, 'No pending update reminder right now.', 'Stay up to date to get fixes and improvements.'],
    ['a release with a size', { availableUpdateRelease: release({ installer_size: 104_857_600 }) }, 'Update 2.0.0 (100 MB) is available. Installer will be downloaded for update.', 'Latest available version: 2.0.0'],
    ['a release without a size', { availableUpdateRelease: release() }, 'Update 2.0.0 is available. Installer will be downloaded for update.', 'Latest available version: 2.0.0'],
    ['a store build', { storeManagedUpdates: true, availableUpdateRelease: release() }, 'Updates are managed by Microsoft Store for this build.', 'Use Microsoft Store to check for and install updates.'],
  ])('%s', (_, props, line, hintText) => {
    setup({ props: { initialTab: 'about', ...props } })
    expect(status()).toHaveTextContent(line)
    expect(hint()).toHaveTextContent(hintText)
  })

  it('offers View Update only for a known release with an opener', async () => {
    const onOpenUpdatePrompt = vi.fn()
    const { rerender } = setup({ props: { initialTab: 'about', onOpenUpdatePrompt } })
    expect(screen.queryByRole('button', { name: 'View Update' })).toBeNull()
    rerender({ availableUpdateRelease: release() })
    await userEvent.click(screen.getByRole('button', { name: 'View Update' }))
    expect(onOpenUpdatePrompt).toHaveBeenCalledTimes(1)
    rerender({ availableUpdateRelease: release(), onOpenUpdatePrompt: undefined })
    expect(screen.queryByRole('button', { name: 'View Update' })).toBeNull()
  })

  const found = (r: UpdateReleaseInfo): UpdateCheckResult => ({ available: true, reason: null, current_version: '1.4.2', channel: 'stable', release: r })
  it.each([
    ['a release', async () => found(release({ estimated_download_bytes: 1_610_612_736 })), 'Update 2.0.0 (1.5 GB) is available. Installer will be downloaded for update.', 'Latest available version: 2.0.0'],
    ['nothing new', async () => ({ available: false, reason: null, current_version: '1.4.2', channel: 'stable', release: null }), 'You are on the latest version.', 'Stay up to date'],
    ['available without a release', async () => ({ available: true, reason: null, current_version: '1', channel: 'stable', release: null }), 'You are on the latest version.', 'Stay up to date'],
    ['a store answer', async () => ({ available: false, reason: 'store_managed_updates', current_version: '1', channel: 'stable', release: null }), 'Updates are managed by Microsoft Store.', 'Stay up to date'],
    ['a rejection', async () => Promise.reject(new Error('offline')), 'Unable to check for updates right now. Please try again.', 'Stay up to date'],
  ])('a manual check finding %s', async (_, onCheckForUpdates, line, hintText) => {
    setup({ props: { initialTab: 'about', onCheckForUpdates } })
    await userEvent.click(screen.getByRole('button', { name: 'Check for Updates' }))
    await vi.waitFor(() => expect(status()).toHaveTextContent(line))
    expect(hint()).toHaveTextContent(hintText)
    expect(screen.getByRole('button', { name: 'Check for Updates' })).toBeEnabled()
  })

  it('shows the check running and starts it only once', async () => {
    const gate = deferred<unknown>()
    const onCheckForUpdates = vi.fn(() => gate.promise)
    setup({ props: { initialTab: 'about', onCheckForUpdates, availableUpdateRelease: release() } })
    await userEvent.click(screen.getByRole('button', { name: 'Check for Updates' }))
    expect(status()).toHaveTextContent('Checking for updates...')
    expect(screen.queryByRole('button', { name: 'View Update' })).toBeNull()
    expect(screen.getByRole('button', { name: 'Checking...' })).toBeDisabled()
    await act(async () => gate.resolve({ available: false, reason: null, release: null }))
    expect(onCheckForUpdates).toHaveBeenCalledTimes(1)
  })

  it('ends on the resting line when the check cleared the pending release', async () => {
    const { rerender } = setup({ props: { initialTab: 'about', availableUpdateRelease: release(), onCheckForUpdates: async () => ({ available: false, reason: null, release: null }) } })
    await userEvent.click(screen.getByRole('button', { name: 'Check for Updates' }))
    await vi.waitFor(() => expect(status()).toHaveTextContent('You are on the latest version.'))
    rerender({ availableUpdateRelease: null })
    expect(status()).toHaveTextContent('No pending update reminder right now.')
  })

  it('says a manual check is unavailable without one', async () => {
    setup({ props: { initialTab: 'about', onCheckForUpdates: undefined } })
    await userEvent.click(screen.getByRole('button', { name: 'Check for Updates' }))
    expect(status()).toHaveTextContent('Manual update check is unavailable in this mode.')
  })

  it.each([
    ['opened', async () => {}, 'Opening Microsoft Store...'],
    ['not opened', async () => Promise.reject(new Error('no handler')), 'Unable to open Microsoft Store right now.'],
  ])('a store build with the Store %s', async (_, onOpenStoreUpdates, line) => {
    setup({ props: { initialTab: 'about', storeManagedUpdates: true, onOpenStoreUpdates, onOpenUpdatePrompt: vi.fn(), availableUpdateRelease: release() } })
    expect(screen.queryByRole('button', { name: 'Check for Updates' })).toBeNull()
    expect(screen.queryByRole('button', { name: 'View Update' })).toBeNull()
    await userEvent.click(screen.getByRole('button', { name: 'Open Microsoft Store' }))
    await vi.waitFor(() => expect(status()).toHaveTextContent(line))
  })

  it('a store build without an opener shows no button', () => {
    setup({ props: { initialTab: 'about', storeManagedUpdates: true, onOpenStoreUpdates: undefined } })
    expect(within(screen.getByTestId('update-hint').parentElement!).queryByRole('button')).toBeNull()
  })
})
