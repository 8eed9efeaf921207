// The checks before a job that needs a speech model starts: the model must be on disk
// (else the download dialog offers it), then a run that is slow on the CPU is confirmed.
// The request goes on only past both; closing either dialog drops it.
import { useState } from 'react'
import type { ModelStatus } from '../bridge/types'
import { SlowOnCpuDialog } from '../kit/SlowOnCpuDialog'
import { getSlowOnCpuDialogKind, type ComputeDevice, type SlowOnCpuKind, type SlowOnCpuRequest } from '../kit/slowOnCpu'
import { ModelDownload } from '../models/ModelDownload'
import { modelToDownload } from './modelCheck'

export interface StartGateDeps<P> {
  checkModelStatus(modelId: string): Promise<ModelStatus>
  computeDevice: ComputeDevice
  /** The model and speaker choices of a request. */
  choicesOf(pending: P): SlowOnCpuRequest & { model: string }
  onPass(pending: P): void
}

export function useStartGate<P>({ checkModelStatus, computeDevice, choicesOf, onPass }: StartGateDeps<P>) {
  const [checking, setChecking] = useState(false)
  const [download, setDownload] = useState<{ status: ModelStatus; model: string; pending: P } | null>(null)
  const [warning, setWarning] = useState<{ kind: SlowOnCpuKind; pending: P } | null>(null)

  const warnOrPass = (pending: P) => {
    const kind = getSlowOnCpuDialogKind(choicesOf(pending), computeDevice)
    if (kind) setWarning({ kind, pending })
    else onPass(pending)
  }

  const start = async (pending: P) => {
    if (checking) return
    const model = choicesOf(pending).model
    setChecking(true)
    const status = await modelToDownload({ checkModelStatus }, model)
    setChecking(false)
    if (status) setDownload({ status, model, pending })
    else warnOrPass(pending)
  }

  const dialogs = (
    <>
      <ModelDownload
        open={download !== null}
        modelId={download?.model ?? ''}
        modelStatus={download?.status ?? null}
        onClose={() => setDownload(null)}
        onComplete={() => {
          const pending = download?.pending
          setDownload(null)
          if (pending !== undefined) warnOrPass(pending)
        }}
      />
      <SlowOnCpuDialog
        kind={warning?.kind ?? null}
        onCancel={() => setWarning(null)}
        onContinue={() => {
          const pending = warning?.pending
          setWarning(null)
          if (pending !== undefined) onPass(pending)
        }}
      />
    </>
  )

  return { start, checking, dialogs }
}
