// Places where screens built elsewhere drop into the frame. Each stand-in takes the props
// the frame already passes, so the real screen replaces it without touching the frame.
import type { ComputeDevice } from '../app/startup'
import type { ShowToast } from '../kit/toastSlot'
import { SettingsDialog } from '../settings/SettingsDialog'

export type SettingsTab = 'account' | 'general' | 'models' | 'privacy' | 'about'

export interface SettingsDialogProps {
  isOpen: boolean
  onClose(): void
  initialTab?: SettingsTab
  onToast: ShowToast
  userEmail: string
  userName: string
  onLogout(): void
  onDeleteAccount(): Promise<void>
  gpuAvailable: boolean
  gpuName: string | null
  computeDevice: ComputeDevice
  onComputeDeviceChange(device: ComputeDevice): void
  availableUpdateRelease: unknown
  onOpenUpdatePrompt(): void
  onCheckForUpdates?(): Promise<unknown>
  storeManagedUpdates: boolean
  onOpenStoreUpdates(): Promise<void>
  onStorageLocationChanged(): void
}

/** Slot of the settings dialog: the dialog, plus a marker of the tab it was opened on. */
export function SettingsDialogSlot(props: SettingsDialogProps) {
  return (
    <>
      {props.isOpen && <div data-testid="settings-dialog-slot" data-tab={props.initialTab ?? ''} hidden />}
      <SettingsDialog {...props} />
    </>
  )
}
