// What the compute-device control says under its two buttons.
import type { ComputeDevice } from '../kit/slowOnCpu'

export type ComputeDeviceNote =
  | { key: 'detected'; name: string }
  | { key: 'gpuEnabled' }
  | { key: 'usingCpuGpuAvailable' }
  | { key: 'noGpu' }

export function computeDeviceNotes(gpuAvailable: boolean, gpuName: string | null, device: ComputeDevice): ComputeDeviceNote[] {
  if (!gpuAvailable) return [{ key: 'noGpu' }]
  const notes: ComputeDeviceNote[] = gpuName ? [{ key: 'detected', name: gpuName }] : []
  notes.push(device === 'gpu' ? { key: 'gpuEnabled' } : { key: 'usingCpuGpuAvailable' })
  return notes
}

/** The device a press on a button leaves: "gpu" only when a GPU is there. */
export function chosenDevice(pressed: ComputeDevice, current: ComputeDevice, gpuAvailable: boolean): ComputeDevice {
  return pressed === 'gpu' && !gpuAvailable ? current : pressed
}
