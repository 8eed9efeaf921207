import { Check, Loader2, Mic, RefreshCw } from 'lucide-react'
import { useCallback, useEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import type { AudioDevice } from '../bridge/types'
import { cn } from '../kit/cn'
import type { ShowToast } from '../kit/toastSlot'

export interface MicrophoneApi {
  listAudioDevices(): Promise<AudioDevice[]>
  getSelectedMicrophone(): Promise<number | null>
  setSelectedMicrophone(deviceId: number | null): Promise<void>
}

export interface MicrophoneSectionProps {
  /** Each opening of the dialog loads the list and the stored choice again. */
  isOpen: boolean
  onToast: ShowToast
  api: MicrophoneApi
}

// The microphone the voice notes record with, in the General tab.
export function MicrophoneSection({ isOpen, onToast, api }: MicrophoneSectionProps) {
  const { t } = useTranslation('settings')
  const [devices, setDevices] = useState<AudioDevice[]>([])
  const [selected, setSelected] = useState<number | null>(null)
  const [loading, setLoading] = useState(false)
  const [listOpen, setListOpen] = useState(false)
  const apiRef = useRef(api)
  apiRef.current = api

  const loadDevices = useCallback(async () => {
    setLoading(true)
    try {
      setDevices(await apiRef.current.listAudioDevices())
    } catch (error) {
      // A failed load keeps the list we had.
      console.error('Failed to load microphones:', error)
    } finally {
      setLoading(false)
    }
  }, [])

  useEffect(() => {
    if (!isOpen) return
    void loadDevices()
    void apiRef.current.getSelectedMicrophone().then(
      (id) => setSelected(id),
      (error: unknown) => console.error('Failed to read the selected microphone:', error),
    )
  }, [isOpen, loadDevices])

  const defaultDevice = devices.find((d) => d.isDefault)
  const currentId = selected ?? defaultDevice?.id ?? null
  const label = loading
    ? t('general.loadingMicrophones')
    : selected !== null
      ? (devices.find((d) => d.id === selected)?.name ?? t('general.unknownDevice'))
      : (defaultDevice?.name ?? t('general.systemDefault'))

  const choose = async (id: number) => {
    try {
      await api.setSelectedMicrophone(id)
      setSelected(id)
      setListOpen(false)
      onToast(t('messages.microphoneUpdated'), 'success')
    } catch (error) {
      console.error('Failed to set microphone:', error)
      onToast(t('messages.microphoneFailed'), 'error')
    }
  }

  return (
    <section className="space-y-2" data-testid="microphone-section">
      <h3 className="text-sm font-medium">{t('general.microphoneSelection')}</h3>
      <div className="flex gap-2">
        <div className="relative flex-1">
          <button
            type="button"
            data-testid="microphone-button"
            disabled={loading}
            aria-expanded={listOpen}
            onClick={() => setListOpen((open) => !open)}
            className="flex w-full items-center gap-2 rounded-md border px-3 py-2 text-left text-sm disabled:opacity-60"
          >
            {loading ? <Loader2 aria-hidden="true" className="size-4 animate-spin" /> : <Mic aria-hidden="true" className="size-4" />}
            <span className="truncate">{label}</span>
          </button>
          {listOpen && (
            <ul role="listbox" className="absolute z-10 mt-1 w-full rounded-md border bg-popover p-1 shadow-md">
              {devices.length === 0 ? (
                <li className="px-3 py-2 text-sm">
                  <p>{t('general.noMicrophones')}</p>
                  <p className="text-xs text-muted-foreground">{t('general.connectMicrophone')}</p>
                </li>
              ) : (
                devices.map((d) => (
                  <li key={d.id} role="none">
                    <button
                      type="button"
                      role="option"
                      aria-selected={d.id === currentId}
                      onClick={() => void choose(d.id)}
                      className="flex w-full items-center justify-between rounded px-3 py-2 text-left text-sm hover:bg-accent"
                    >
                      <span>
                        {d.name}
                        {d.isDefault && ` ${t('general.defaultSuffix')}`}
                      </span>
                      {d.id === currentId && <Check aria-label="selected" className="size-4" />}
                    </button>
                  </li>
                ))
              )}
            </ul>
          )}
        </div>
        <button
          type="button"
          title={t('general.refreshMicrophones')}
          aria-label={t('general.refreshMicrophones')}
          disabled={loading}
          onClick={() => void loadDevices()}
          className="rounded-md border px-2 disabled:opacity-60"
        >
          <RefreshCw aria-hidden="true" className={cn('size-4', loading && 'animate-spin')} />
        </button>
      </div>
      <p className="text-xs text-muted-foreground">{t('general.microphoneHelp')}</p>
    </section>
  )
}
