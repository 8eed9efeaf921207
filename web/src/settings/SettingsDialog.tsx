import {
  AlertTriangle,
  Box,
  Check,
  CheckCircle2,
  ChevronDown,
  Folder,
  Info,
  Loader2,
  Settings,
  Shield,
  SlidersHorizontal,
  User,
  X,
  XCircle,
} from 'lucide-react'
import { useContext, useEffect, useRef, useState, type ReactNode } from 'react'
import { Trans, useTranslation } from 'react-i18next'
import { backendApi } from '../bridge/backendApi'
import { isDesktopShell } from '../bridge/ipc'
import { pickFolder } from '../bridge/plugins'
import type { UpdateCheckResult, UpdateReleaseInfo, Workspace } from '../bridge/types'
import type { SettingsDialogProps, SettingsTab } from '../frame/slots'
import { i18n } from '../i18n/i18n'
import { LanguageContext, type LanguageContextValue } from '../i18n/LanguageProvider'
import { supportedLanguages as allLanguages, type LanguageCode } from '../i18n/languages'
import { Button } from '../kit/Button'
import { cn } from '../kit/cn'
import { ModelsTab } from '../models/ModelsTab'
import { ComputeDeviceSection } from '../transcription/ComputeDeviceSection'
import { allWorkspaces, deleteWorkspaceData, WipeError, wipeLocalData, type DeletionApi } from './dataDeletion'
import { MicrophoneSection, type MicrophoneApi } from './MicrophoneSection'
import { checkedUpdateLine, restingUpdateLine, type UpdateLine } from './updateStatus'

export interface SettingsApi extends DeletionApi, MicrophoneApi {
  getTranscriptsPath(): Promise<string>
  changeStorageLocation(newPath: string): Promise<{ success: boolean; new_path?: string | null; files_moved?: number | null; error?: string | null }>
  showInFolder(path: string): Promise<void>
}

/** What the dialog reaches outside itself; tests replace any of it. */
export interface SettingsDeps {
  api?: SettingsApi
  /** Loads the front end anew (after a privacy deletion). */
  reload?: () => void
}

export type SettingsDialogFullProps = Omit<SettingsDialogProps, 'onDeleteAccount' | 'onCheckForUpdates' | 'onOpenUpdatePrompt' | 'onOpenStoreUpdates'> & {
  onDeleteAccount?: () => Promise<void>
  onCheckForUpdates?: () => Promise<unknown>
  onOpenUpdatePrompt?: () => void
  onOpenStoreUpdates?: () => Promise<void>
} & SettingsDeps

const tabs: { id: SettingsTab; icon: typeof User }[] = [
  { id: 'account', icon: User },
  { id: 'general', icon: SlidersHorizontal },
  { id: 'models', icon: Box },
  { id: 'privacy', icon: Shield },
  { id: 'about', icon: Info },
]

type StoragePath = { state: 'loading' } | { state: 'loaded'; path: string } | { state: 'failed' }

// Outside the language provider (screens tested on their own) the language cannot be changed.
function fixedLanguage(): LanguageContextValue {
  return {
    currentLanguage: (i18n.language || 'en') as LanguageCode,
    supportedLanguages: allLanguages,
    setLanguage: async () => false,
    isInitialized: true,
  }
}

async function appVersion(): Promise<string> {
  const { getAppVersion } = await import('../auth/services')
  return getAppVersion()
}

export function SettingsDialog(props: SettingsDialogFullProps) {
  const {
    isOpen,
    onClose,
    initialTab,
    onToast,
    userEmail = '',
    userName = '',
    onLogout,
    onDeleteAccount,
    offlineUser = false,
    onStorageLocationChanged,
    storeManagedUpdates = false,
    onCheckForUpdates,
    onOpenUpdatePrompt,
    onOpenStoreUpdates,
    api = backendApi,
    reload = () => window.location.reload(),
  } = props
  const release = (props.availableUpdateRelease ?? null) as UpdateReleaseInfo | null
  const { t } = useTranslation('settings')
  const { t: tc } = useTranslation('common')
  const { currentLanguage, supportedLanguages, setLanguage } = useContext(LanguageContext) ?? fixedLanguage()

  const [tab, setTab] = useState<SettingsTab>(initialTab ?? 'account')
  const [languageChoice, setLanguageChoice] = useState<string>(currentLanguage)
  const [saving, setSaving] = useState(false)
  const [fullName, setFullName] = useState(userName)
  const [accountPanel, setAccountPanel] = useState({ open: false, wipeLocal: false, deleting: false })
  const [storagePath, setStoragePath] = useState<StoragePath>({ state: 'loading' })
  const [moving, setMoving] = useState(false)
  const [privacyWorkspaces, setPrivacyWorkspaces] = useState<Workspace[]>([])
  const [selection, setSelection] = useState<string>(allWorkspaces)
  const [selectorOpen, setSelectorOpen] = useState(false)
  const [confirming, setConfirming] = useState(false)
  const [privacyDeleting, setPrivacyDeleting] = useState(false)
  const [privacyResult, setPrivacyResult] = useState<{ success: boolean; message: string } | null>(null)
  const [version, setVersion] = useState<string | null>(null)
  const [updateLine, setUpdateLine] = useState<UpdateLine>(() => restingUpdateLine(t, storeManagedUpdates, release))
  const [checking, setChecking] = useState(false)

  // Busy flags as refs too, so a second start in the same tick is refused.
  const busy = useRef({ saving: false, deleting: false, moving: false, checking: false, privacy: false })
  const openRef = useRef(isOpen)
  openRef.current = isOpen

  useEffect(() => {
    if (initialTab) setTab(initialTab)
  }, [initialTab])

  useEffect(() => setFullName(userName), [userName])

  useEffect(() => {
    setLanguageChoice(currentLanguage)
  }, [isOpen, currentLanguage])

  useEffect(() => {
    setUpdateLine(restingUpdateLine(t, storeManagedUpdates, release))
    // The language is part of the rule: `t` changes with it.
  }, [release, storeManagedUpdates, t])

  useEffect(() => {
    if (!isOpen) return
    let current = true
    if (isDesktopShell()) {
      setStoragePath({ state: 'loading' })
      api.getTranscriptsPath().then(
        (path) => setStoragePath({ state: 'loaded', path }),
        (error: unknown) => {
          console.error('Failed to load storage path:', error)
          setStoragePath({ state: 'failed' })
        },
      )
    }
    void appVersion().then((v) => {
      if (current) setVersion(v)
    })
    return () => {
      current = false
    }
    // Only an opening reloads these.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [isOpen])

  useEffect(() => {
    if (!isOpen || tab !== 'privacy' || !isDesktopShell()) return
    api.listWorkspaces().then(setPrivacyWorkspaces, (error: unknown) =>
      console.error('Failed to load workspaces:', error),
    )
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [isOpen, tab])

  const saveChanges = async () => {
    if (busy.current.saving || languageChoice === currentLanguage) return
    busy.current.saving = true
    setSaving(true)
    try {
      const ok = await setLanguage(languageChoice)
      // Told in the language just chosen: `t` still speaks the one this render began with.
      onToast(i18n.t(ok ? 'settings:messages.settingsSaved' : 'settings:messages.settingsFailed'), ok ? 'success' : 'error')
    } catch {
      onToast(t('messages.settingsFailed'), 'error')
    } finally {
      busy.current.saving = false
      setSaving(false)
    }
  }

  const confirmDeleteAccount = async () => {
    if (busy.current.deleting) return
    if (!onDeleteAccount) {
      onToast(t('messages.deleteAccountUnavailable'), 'error')
      return
    }
    busy.current.deleting = true
    setAccountPanel((p) => ({ ...p, deleting: true }))
    try {
      if (accountPanel.wipeLocal && isDesktopShell()) onToast(await wipeLocalData(api, t), 'success')
      await onDeleteAccount()
      setAccountPanel({ open: false, wipeLocal: false, deleting: false })
      onClose()
    } catch (error) {
      // A bare host rejection means nothing to the user; our own failures do.
      const shown = error instanceof WipeError || error instanceof Error ? error.message : t('messages.deleteAccountFailed')
      onToast(shown || t('messages.deleteAccountFailed'), 'error')
    } finally {
      busy.current.deleting = false
      setAccountPanel((p) => ({ ...p, deleting: false }))
    }
  }

  const openStorage = async () => {
    if (!isDesktopShell()) return onToast(t('messages.openFolderDesktopOnly'), 'error')
    if (storagePath.state !== 'loaded') return onToast(t('messages.storageNotReady'), 'error')
    try {
      await api.showInFolder(storagePath.path)
    } catch (error) {
      console.error('Failed to open storage folder:', error)
      onToast(t('messages.openFolderFailed'), 'error')
    }
  }

  const changeLocation = async () => {
    if (busy.current.moving) return
    busy.current.moving = true
    try {
      const picked = await pickFolder()
      if (!picked) return
      setMoving(true)
      const result = await api.changeStorageLocation(picked)
      if (result.success && result.new_path) {
        setStoragePath({ state: 'loaded', path: result.new_path })
        onToast(t('messages.locationChanged', { count: result.files_moved ?? 0 }), 'success')
        onStorageLocationChanged()
      } else {
        onToast(result.error || t('messages.locationFailed'), 'error')
      }
    } catch (error) {
      console.error('Failed to change storage location:', error)
      onToast(t('messages.locationFailed'), 'error')
    } finally {
      busy.current.moving = false
      setMoving(false)
    }
  }

  const selectedWorkspace = privacyWorkspaces.find((w) => w.id === selection)
  const selectionLabel =
    selection === allWorkspaces ? t('privacy.allWorkspaces') : (selectedWorkspace?.name ?? t('privacy.selectWorkspacePlaceholder'))

  const deletePrivacyData = async () => {
    if (busy.current.privacy) return
    busy.current.privacy = true
    setPrivacyDeleting(true)
    setPrivacyResult(null)
    try {
      const outcome = await deleteWorkspaceData(api, t, selection, privacyWorkspaces, selectionLabel)
      if (outcome.workspaces) setPrivacyWorkspaces(outcome.workspaces)
      setPrivacyResult(outcome.result)
      if (outcome.changed) onStorageLocationChanged()
    } finally {
      busy.current.privacy = false
      setPrivacyDeleting(false)
      setConfirming(false)
    }
  }

  const checkForUpdates = async () => {
    if (busy.current.checking) return
    if (!onCheckForUpdates) {
      setUpdateLine({ status: t('about.manualCheckUnavailable'), latestVersion: updateLine.latestVersion })
      return
    }
    busy.current.checking = true
    setChecking(true)
    setUpdateLine({ status: t('about.checkingProgress'), latestVersion: null })
    let result: UpdateCheckResult | null = null
    try {
      result = (await onCheckForUpdates()) as UpdateCheckResult
    } catch (error) {
      console.error('Update check failed:', error)
    }
    setUpdateLine(checkedUpdateLine(t, result))
    busy.current.checking = false
    setChecking(false)
  }

  const openStore = async () => {
    if (!onOpenStoreUpdates) return
    try {
      await onOpenStoreUpdates()
      setUpdateLine((line) => ({ ...line, status: t('about.openingStoreStatus') }))
    } catch {
      setUpdateLine((line) => ({ ...line, status: t('about.unableOpenStore') }))
    }
  }

  if (!isOpen) return null

  const spinner = <Loader2 aria-hidden="true" className="size-4 animate-spin" />
  const panel = (id: SettingsTab, content: ReactNode) => (
    <div role="tabpanel" data-tab={id} hidden={tab !== id} className="space-y-6">
      {content}
    </div>
  )

  const accountTab = (
    <>
      <label className="block space-y-1">
        <span className="text-sm font-medium">{t('account.fullName')}</span>
        <input
          className="w-full rounded-md border px-3 py-2 text-sm"
          value={fullName}
          placeholder={t('account.namePlaceholder')}
          onChange={(e) => setFullName(e.target.value)}
        />
      </label>
      <label className="block space-y-1">
        <span className="text-sm font-medium">{t('account.emailAddress')}</span>
        <input className="w-full rounded-md border bg-muted px-3 py-2 text-sm" value={userEmail} readOnly />
      </label>
      <label className="block space-y-1">
        <span className="text-sm font-medium">{t('account.language')}</span>
        <span className="block text-xs text-muted-foreground">{t('account.languageDescription')}</span>
        <select
          className="w-full rounded-md border px-3 py-2 text-sm"
          value={languageChoice}
          disabled={saving}
          onChange={(e) => setLanguageChoice(e.target.value)}
        >
          {supportedLanguages.map((l) => (
            <option key={l.code} value={l.code}>
              {l.nativeName}
            </option>
          ))}
        </select>
      </label>
      <div className="flex items-center gap-2">
        {/* Signing out of the local user would leave a login page that cannot sign anyone in. */}
        {!offlineUser && (
          <>
            <Button variant="outline" onClick={onLogout}>
              {t('account.signOut')}
            </Button>
            <Button
              variant="destructive"
              disabled={accountPanel.deleting}
              onClick={() => setAccountPanel((p) => ({ ...p, open: true }))}
            >
              {accountPanel.deleting ? t('account.deleting') : t('account.deleteAccount')}
            </Button>
          </>
        )}
        <Button className="ml-auto" disabled={saving} onClick={() => void saveChanges()}>
          {saving && spinner}
          {saving ? t('account.savingChanges') : t('account.saveChanges')}
        </Button>
      </div>
    </>
  )

  const pathText =
    storagePath.state === 'loaded'
      ? storagePath.path
      : storagePath.state === 'failed'
        ? t('general.storagePathUnableToLoad')
        : t('general.storagePathLoading')
  const generalTab = (
    <>
      <section className="space-y-2">
        <h3 className="text-sm font-medium">{t('general.dataStorageLocation')}</h3>
        <div className="flex items-center gap-2 rounded-md border px-3 py-2 text-sm" data-testid="storage-path">
          <Folder aria-hidden="true" className="size-4 shrink-0" />
          <span className="truncate" title={storagePath.state === 'loaded' ? storagePath.path : undefined}>
            {pathText}
          </span>
        </div>
        <div className="flex gap-2">
          <Button variant="outline" disabled={storagePath.state !== 'loaded' || moving} onClick={() => void openStorage()}>
            {t('general.open')}
          </Button>
          <Button variant="outline" disabled={moving} onClick={() => void changeLocation()}>
            {moving && spinner}
            {moving ? t('general.movingFiles') : t('general.changeLocation')}
          </Button>
        </div>
        <p className="text-xs text-muted-foreground">{t('general.storageHelpText')}</p>
      </section>
      <MicrophoneSection isOpen={isOpen} onToast={onToast} api={api} />
      <ComputeDeviceSection
        gpuAvailable={props.gpuAvailable}
        gpuName={props.gpuName}
        computeDevice={props.computeDevice ?? 'cpu'}
        onComputeDeviceChange={props.onComputeDeviceChange}
      />
    </>
  )

  const privacyView = privacyResult ? (
    <div
      data-testid="privacy-result"
      data-success={privacyResult.success}
      className={cn('space-y-2 rounded-md border p-4', privacyResult.success ? 'border-green-500 bg-green-50' : 'border-red-500 bg-red-50')}
    >
      <p className="flex items-center gap-2 font-medium">
        {privacyResult.success ? <CheckCircle2 aria-hidden="true" className="size-4" /> : <XCircle aria-hidden="true" className="size-4" />}
        {privacyResult.success ? t('privacy.successDeleted') : t('privacy.deletionFailed')}
      </p>
      <p className="text-sm">{privacyResult.message}</p>
      {privacyResult.success ? (
        <Button
          onClick={() => {
            setPrivacyResult(null)
            reload()
          }}
        >
          {t('privacy.doneRefresh')}
        </Button>
      ) : (
        <Button variant="outline" onClick={() => setPrivacyResult(null)}>
          {tc('buttons.close')}
        </Button>
      )}
    </div>
  ) : privacyDeleting ? (
    <div className="flex items-center gap-3 text-sm">
      {spinner}
      <div>
        <p>{t('privacy.deletingData')}</p>
        <p className="text-xs text-muted-foreground">{t('privacy.deletingWait')}</p>
      </div>
    </div>
  ) : confirming ? (
    <div className="space-y-2 text-sm" data-testid="privacy-confirm">
      <p className="font-medium text-red-600">{t('privacy.warningUndo')}</p>
      {selection === allWorkspaces ? (
        <p>
          <Trans t={t} i18nKey="privacy.warnAllWorkspacesDetail" components={[<strong key="0" />]} />
        </p>
      ) : (
        <p>
          <Trans t={t} i18nKey="privacy.warnOneWorkspaceIntro" values={{ name: selectionLabel }} components={{ strong: <strong /> }} />
        </p>
      )}
      <ul>
        <li>{t('privacy.bulletTranscriptions')}</li>
        <li>{t('privacy.bulletVoiceNotes')}</li>
        <li>{t('privacy.bulletSubtitles')}</li>
        {selection === allWorkspaces && <li>{t('privacy.bulletRemoveWorkspaces')}</li>}
      </ul>
      <div className="flex gap-2">
        <Button variant="outline" onClick={() => setConfirming(false)}>
          {tc('buttons.cancel')}
        </Button>
        <Button variant="destructive" onClick={() => void deletePrivacyData()}>
          {t('privacy.deleteAll')}
        </Button>
      </div>
    </div>
  ) : (
    <Button variant="destructive" onClick={() => setConfirming(true)}>
      {t('privacy.deleteAllData')}
    </Button>
  )

  const privacyTab = (
    <>
      <section className="rounded-md border p-4">
        <h3 className="mb-2 font-medium">{t('privacy.privacyMattersTitle')}</h3>
        <ul className="list-disc space-y-1 pl-5 text-sm">
          {(['bulletLocal', 'bulletNoUpload', 'bulletNoThirdParty', 'bulletOffline', 'bulletUserControl'] as const).map((k) => (
            <li key={k}>{t(`privacy.${k}`)}</li>
          ))}
        </ul>
      </section>
      <section className="space-y-3 rounded-md border border-red-300 p-4">
        <div>
          <h3 className="font-medium text-red-600">{t('privacy.dangerZone')}</h3>
          <p className="text-xs text-muted-foreground">{t('privacy.dangerZoneSubtitle')}</p>
        </div>
        <div className="space-y-1">
          <span className="text-sm font-medium">{t('privacy.selectWorkspace')}</span>
          <button
            type="button"
            data-testid="workspace-selector"
            aria-expanded={selectorOpen}
            onClick={() => setSelectorOpen((o) => !o)}
            className="flex w-full items-center gap-2 rounded-md border px-3 py-2 text-left text-sm"
          >
            <span className="min-w-0 flex-1 truncate">{selectionLabel}</span>
            <ChevronDown aria-hidden="true" className="size-4 shrink-0" />
          </button>
          {/* In the flow of the tab, not floating over it, so the dialog's scrolling never cuts it off. */}
          {selectorOpen && (
            <ul role="listbox" aria-label={t('privacy.selectWorkspace')} className="w-full rounded-md border bg-popover p-1 shadow-md">
              {[{ id: allWorkspaces, name: t('privacy.allWorkspaces'), color: '#ef4444' }, ...privacyWorkspaces].map((w) => {
                const chosen = w.id === selection
                return (
                  <li key={w.id} role="none">
                    <button
                      type="button"
                      role="option"
                      aria-selected={chosen}
                      onClick={() => {
                        setSelection(w.id)
                        setSelectorOpen(false)
                      }}
                      className={cn(
                        'flex w-full items-center gap-2 rounded px-3 py-2 text-left text-sm hover:bg-accent',
                        chosen && 'bg-accent font-medium',
                      )}
                    >
                      <span aria-hidden="true" className="size-2 shrink-0 rounded-full" style={{ backgroundColor: w.color }} />
                      <span className="min-w-0 flex-1 truncate">{w.name}</span>
                      {chosen && <Check aria-hidden="true" data-testid="selected-check" className="size-4 shrink-0" />}
                    </button>
                  </li>
                )
              })}
            </ul>
          )}
        </div>
        {privacyView}
        {!privacyResult && !privacyDeleting && !confirming && (
          <p className="text-xs text-muted-foreground">{t('privacy.footerPermanent')}</p>
        )}
      </section>
    </>
  )

  const aboutTab = (
    <>
      <section className="rounded-md border p-4">
        <h3 className="mb-2 font-medium">{t('about.aboutSectionTitle')}</h3>
        <div className="flex justify-between text-sm">
          <span>{t('about.versionLabel')}</span>
          <span data-testid="version">{version ?? tc('labels.loading')}</span>
        </div>
      </section>
      <section className="space-y-2 rounded-md border p-4">
        <h3 className="font-medium">{t('about.appUpdates')}</h3>
        <p className="text-sm" data-testid="update-status">
          {updateLine.status}
        </p>
        <div className="flex items-center gap-2">
          <p className="flex-1 text-xs text-muted-foreground" data-testid="update-hint">
            {storeManagedUpdates
              ? t('about.storeUpdatesHint')
              : updateLine.latestVersion
                ? t('about.latestVersionHint', { version: updateLine.latestVersion })
                : t('about.stayUpdatedHint')}
          </p>
          {storeManagedUpdates ? (
            onOpenStoreUpdates && (
              <Button variant="outline" onClick={() => void openStore()}>
                {t('about.openMicrosoftStore')}
              </Button>
            )
          ) : (
            <>
              {updateLine.latestVersion && onOpenUpdatePrompt && (
                <Button variant="outline" onClick={onOpenUpdatePrompt}>
                  {t('about.viewUpdate')}
                </Button>
              )}
              <Button disabled={checking} onClick={() => void checkForUpdates()}>
                {checking && spinner}
                {checking ? t('about.checking') : t('about.checkUpdates')}
              </Button>
            </>
          )}
        </div>
      </section>
    </>
  )

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center">
      <div data-testid="settings-backdrop" data-slot="panel-backdrop" className="absolute inset-0 bg-black/40 backdrop-blur-sm" onClick={onClose} />
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="settings-title"
        className="relative w-full max-w-[672px] overflow-hidden rounded-xl bg-background shadow-xl animate-in fade-in zoom-in-95 duration-200"
      >
        <header className="flex items-center gap-3 border-b px-6 py-4">
          <Settings aria-hidden="true" className="size-5" />
          <div className="flex-1">
            <h2 id="settings-title" className="font-semibold">
              {t('header.title')}
            </h2>
            <p className="text-xs text-muted-foreground">{t('header.subtitle')}</p>
          </div>
          <button type="button" aria-label={tc('buttons.close')} onClick={onClose} className="rounded p-1 hover:bg-accent">
            <X aria-hidden="true" className="size-4" />
          </button>
        </header>
        <div role="tablist" className="flex border-b px-6">
          {tabs.map(({ id, icon: Icon }) => (
            <button
              key={id}
              type="button"
              role="tab"
              aria-selected={tab === id}
              onClick={() => setTab(id)}
              className={cn('flex items-center gap-2 border-b-2 px-3 py-2 text-sm', tab === id ? 'border-primary' : 'border-transparent')}
            >
              <Icon aria-hidden="true" className="size-4" />
              {t(`tabs.${id}`)}
            </button>
          ))}
        </div>
        <div className="max-h-[60vh] overflow-y-auto px-6 py-5">
          {panel('account', accountTab)}
          {panel('general', generalTab)}
          {panel('models', <ModelsTab active={tab === 'models'} onToast={onToast} />)}
          {panel('privacy', privacyTab)}
          {panel('about', aboutTab)}
        </div>
        {accountPanel.open && (
          <div role="alertdialog" aria-labelledby="delete-account-title" className="absolute inset-0 z-10 flex items-center justify-center bg-background/95 p-6">
            <div className="max-w-sm space-y-4 text-center">
              <AlertTriangle aria-hidden="true" className="mx-auto size-8 text-red-600" />
              <h3 id="delete-account-title" className="font-semibold">
                {t('deleteAccountDialog.title')}
              </h3>
              <p className="text-sm">{t('deleteAccountDialog.description')}</p>
              <label className="flex items-start gap-2 text-left text-sm">
                <input
                  type="checkbox"
                  checked={accountPanel.wipeLocal}
                  disabled={accountPanel.deleting}
                  onChange={(e) => setAccountPanel((p) => ({ ...p, wipeLocal: e.target.checked }))}
                />
                {t('deleteAccountDialog.alsoDeleteLocal')}
              </label>
              <div className="flex justify-center gap-2">
                <Button
                  variant="outline"
                  disabled={accountPanel.deleting}
                  onClick={() => {
                    if (!busy.current.deleting) setAccountPanel({ open: false, wipeLocal: false, deleting: false })
                  }}
                >
                  {tc('buttons.cancel')}
                </Button>
                <Button variant="destructive" disabled={accountPanel.deleting} onClick={() => void confirmDeleteAccount()}>
                  {accountPanel.deleting && spinner}
                  {accountPanel.deleting ? t('deleteAccountDialog.deleting') : t('deleteAccountDialog.confirm')}
                </Button>
              </div>
            </div>
          </div>
        )}
      </div>
    </div>
  )
}
