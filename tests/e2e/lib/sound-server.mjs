// A private PulseAudio server for the real window (tools/test-sound-server.sh):
// what is played to its speaker is what "Test Microphone" hears.
import { execFile, spawn } from 'node:child_process'
import { join } from 'node:path'
import { promisify } from 'node:util'
import { repoRoot, waitFor } from './desktop.mjs'

const run = promisify(execFile)

export async function startSoundServer(dir) {
  const server = spawn('bash', [join(repoRoot, 'tools', 'test-sound-server.sh'), dir], { stdio: ['ignore', 'ignore', 'inherit'] })
  const exited = new Promise((resolveExit) => server.on('exit', resolveExit))
  const address = `unix:${join(dir, 'run', 'pulse', 'native')}`
  const env = { ...process.env, PULSE_SERVER: address }
  await waitFor('sound server', async () => (await run('pactl', ['info'], { env })).stdout.includes('Server Name'), {
    timeout: 15000,
  })
  return {
    address,
    play: (file) => run('paplay', ['-d', 'speaker', file], { env }),
    stop: async () => {
      server.kill('SIGTERM')
      await exited
    },
  }
}
