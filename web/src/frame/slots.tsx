// What the frame hands the settings dialog.
import type { ComputeDevice } from '../app/startup'
import type { ShowToast } from '../kit/toastSlot'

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
  /** The local user of a build without an account service: nothing to sign out of or delete. */
  offlineUser?: boolean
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
