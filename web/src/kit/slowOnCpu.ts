export type SlowOnCpuKind = 'precision' | 'accurate_diarization' | 'both'
export type ComputeDevice = 'gpu' | 'cpu'

export interface SlowOnCpuRequest {
  model?: string | null
  enable_diarization?: boolean | null
  diarization_mode?: string | null
}

// A run is worth a warning only on the CPU, and only with the two demanding choices.
export function getSlowOnCpuDialogKind(request: SlowOnCpuRequest, computeDevice: ComputeDevice): SlowOnCpuKind | null {
  if (computeDevice !== 'cpu') return null
  const precision = request.model === 'fast2'
  const accurate = request.enable_diarization === true && request.diarization_mode === 'accurate'
  if (precision && accurate) return 'both'
  if (precision) return 'precision'
  if (accurate) return 'accurate_diarization'
  return null
}
