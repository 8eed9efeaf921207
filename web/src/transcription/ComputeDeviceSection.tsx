import { CpuIcon, MonitorIcon } from 'lucide-react'
import { useTranslation } from 'react-i18next'
import { cn } from '../kit/cn'
import type { ComputeDevice } from '../kit/slowOnCpu'
import { chosenDevice, computeDeviceNotes } from './computeDevice'

export interface ComputeDeviceSectionProps {
  gpuAvailable: boolean
  gpuName: string | null
  computeDevice: ComputeDevice
  /** Takes effect at once; the frame stores it. */
  onComputeDeviceChange(device: ComputeDevice): void
}

// The compute-device control of the settings dialog's General tab.
export function ComputeDeviceSection({ gpuAvailable, gpuName, computeDevice, onComputeDeviceChange }: ComputeDeviceSectionProps) {
  const { t } = useTranslation('settings')
  const press = (device: ComputeDevice) => {
    const next = chosenDevice(device, computeDevice, gpuAvailable)
    if (next !== computeDevice) onComputeDeviceChange(next)
  }
  const option = (device: ComputeDevice, icon: React.ReactNode) => (
    <button
      type="button"
      aria-pressed={computeDevice === device}
      disabled={device === 'gpu' && !gpuAvailable}
      onClick={() => press(device)}
      className={cn(
        'flex flex-1 items-center justify-center gap-2 rounded-lg border px-4 py-2.5 text-sm font-medium disabled:cursor-not-allowed disabled:opacity-50',
        computeDevice === device ? 'border-primary bg-primary/10 text-primary' : 'bg-background',
      )}
    >
      {icon}
      {t(`general.${device}`)}
    </button>
  )
  return (
    <div data-testid="compute-device" className="flex flex-col gap-2">
      <span className="text-sm font-medium">{t('general.computeDevice')}</span>
      <div className="flex gap-2">
        {option('cpu', <CpuIcon className="size-4" aria-hidden="true" />)}
        {option('gpu', <MonitorIcon className="size-4" aria-hidden="true" />)}
      </div>
      {computeDeviceNotes(gpuAvailable, gpuName, computeDevice).map((note) => (
        <p key={note.key} className={cn('text-xs', note.key === 'noGpu' ? 'text-amber-700' : 'text-muted-foreground')}>
          {note.key === 'detected' ? t('general.detected', { name: note.name }) : t(`general.${note.key}`)}
        </p>
      ))}
    </div>
  )
}
