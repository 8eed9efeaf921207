// What a whole-application transcription run needs besides the window: a
// copy of the app laid out as a package whose model_manager is the test
// build (the only one that reads a test catalogue), a generated scripted
// speech model, and a loopback mirror serving it.
import { execFileSync } from 'node:child_process'
import { createHash } from 'node:crypto'
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:http'
import { join } from 'node:path'
import { buildDir, privateEnvironment } from './desktop.mjs'
import { DesktopSession } from './webdriver.mjs'

const sources = {
  app: join(buildDir, 'quorvane'),
  main: join(buildDir, 'resources', 'brevin', 'main'),
  gpuDetect: join(buildDir, 'resources', 'brevin', 'gpu_detect'),
  modelManager: join(buildDir, 'tests', 'model_manager_testbuild'),
  tinyModelGen: join(buildDir, 'tests', 'tiny_model_gen'),
}

// Build outputs the rig cannot run without; empty when all are there.
export function missingBuildOutputs() {
  return Object.values(sources).filter((path) => !existsSync(path))
}

function place(from, to) {
  copyFileSync(from, to)
  chmodSync(to, 0o755)
}

// <root>/app/quorvane with resources/brevin/{main,gpu_detect,model_manager}
// beside it, so the launcher finds the test programs and the build's own
// layout stays as shipped; `programs` names more of the build's back-end
// programs to copy (e.g. "summarize"). Answers the app binary's path.
export function layOutApp(root, programs = []) {
  const app = join(root, 'app')
  const folder = join(app, 'resources', 'brevin')
  mkdirSync(folder, { recursive: true })
  place(sources.app, join(app, 'quorvane'))
  place(sources.main, join(folder, 'main'))
  place(sources.gpuDetect, join(folder, 'gpu_detect'))
  place(sources.modelManager, join(folder, 'model_manager'))
  for (const name of programs) place(join(buildDir, 'resources', 'brevin', name), join(folder, name))
  return join(app, 'quorvane')
}

// A tiny model that decodes any audio to the scripted segments, e.g.
// {"language":"fr","segments":[{"start":0,"end":2,"words":[[" Bonjour",0],[" monde.",0.6]]}]}.
export function makeScriptedModel(dir, script) {
  const scriptFile = join(dir, 'model-script.json')
  const modelFile = join(dir, 'scripted-model.bin')
  writeFileSync(scriptFile, JSON.stringify(script))
  execFileSync(sources.tinyModelGen, [modelFile, scriptFile])
  return readFileSync(modelFile)
}

// The test catalogue: the named model's file, size and hash replaced.
export function writeCatalogue(file, id, fileName, bytes) {
  const sha1 = createHash('sha1').update(bytes).digest('hex')
  writeFileSync(file, JSON.stringify({ [id]: { file_name: fileName, size_bytes: bytes.length, sha1 } }))
}

// Serves files under /models/<name> on 127.0.0.1; remembers what was asked.
export async function startModelMirror(files) {
  const requests = []
  const server = createServer((req, res) => {
    requests.push(`${req.method} ${req.url}`)
    const name = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname.replace(/^\/models\//, ''))
    const body = req.url.startsWith('/models/') ? files[name] : undefined
    if ((req.method !== 'GET' && req.method !== 'HEAD') || !body) {
      res.writeHead(404).end()
      return
    }
    res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': body.length })
    res.end(req.method === 'HEAD' ? undefined : body)
  })
  await new Promise((resolveListen, reject) => {
    server.once('error', reject)
    server.listen(0, '127.0.0.1', resolveListen)
  })
  return {
    url: `http://127.0.0.1:${server.address().port}/models`,
    requests,
    close: () => new Promise((resolveClose) => server.close(resolveClose)),
  }
}

// The whole rig in one step: a private home holding the laid-out app, a
// scripted "base" model served by a loopback mirror (not yet installed, so the
// app's model check asks for it), and the app started under WebDriver.
// `prepare(home)` makes the test's media in the home and answers the paths
// the open and save dialogs hand out, in turn (the file is
// <home>/dialog-answers.json); `served(home)` names more files the mirror
// serves under /models/, and `programs` more back-end programs to lay out.
export async function startScriptedApp({ script, prepare = () => [], served = () => ({}), programs = [] }) {
  const { home, env } = privateEnvironment()
  const binary = layOutApp(home, programs)
  const model = makeScriptedModel(home, script)
  writeFileSync(join(home, 'dialog-answers.json'), JSON.stringify(await prepare(home)))
  const mirror = await startModelMirror({ 'ggml-base.bin': model, ...served(home) })
  writeCatalogue(join(home, 'catalogue.json'), 'base', 'ggml-base.bin', model)
  const dataDir = join(home, 'appdata')
  Object.assign(env, {
    APP_DATA_DIR: dataDir,
    QUORVANE_MODEL_SOURCE: mirror.url,
    QUORVANE_MODEL_CATALOGUE: join(home, 'catalogue.json'),
    QV_TEST_DIALOG_ANSWERS: join(home, 'dialog-answers.json'),
    // The scripted model needs no more; spinning OpenMP threads only slow a shared machine.
    QV_ENGINE_THREADS: '1',
    OMP_WAIT_POLICY: 'PASSIVE',
  })
  const session = await DesktopSession.start({ env, binary })
  await session.setScriptTimeout(20000)
  return { home, dataDir, mirror, session }
}
