import { useEffect, useRef, useSyncExternalStore } from 'react'
import { createJobQueue, type JobQueue, type QueueDeps } from './jobQueue'

// One queue for the life of the page. Changing values (compute device, token, toast) are
// read through the ref on each use, so jobs that start later see the current ones.
export function useJobQueue(deps: QueueDeps): { queue: JobQueue } & ReturnType<JobQueue['getSnapshot']> {
  const live = useRef(deps)
  live.current = deps
  const queueRef = useRef<JobQueue | null>(null)
  if (!queueRef.current) {
    queueRef.current = createJobQueue({
      ...deps,
      toast: (...args) => live.current.toast(...args),
      now: () => live.current.now(),
      computeDevice: () => live.current.computeDevice(),
      token: { get: () => live.current.token.get(), set: (t) => live.current.token.set(t) },
      fetchHfToken: () => live.current.fetchHfToken(),
    })
  }
  const queue = queueRef.current
  const snapshot = useSyncExternalStore(queue.subscribe, queue.getSnapshot)
  useEffect(() => queue.listenToSubtitleProgress(), [queue])
  return { queue, ...snapshot }
}
