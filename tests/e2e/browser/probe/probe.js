// Runs the command wrappers the way a plain browser sees them and leaves their answers on
// window.__probe for the browser-mode test to read.
import { backendApi, isDesktopShell, resolveDistributionMode } from '../../../../web/src/bridge/index'
import { logSupportError } from '../../../../web/src/support/supportClient'

async function settle(promise) {
  try {
    return { value: await promise }
  } catch (rejected) {
    return { rejected: String(rejected) }
  }
}

async function probe() {
  const results = {
    isDesktopShell: isDesktopShell(),
    distributionMode: await resolveDistributionMode(),
    transcriptsPath: await settle(backendApi.getTranscriptsPath()),
    settingsBefore: await settle(backendApi.getAppSettings()),
    saveLanguage: await settle(backendApi.saveUiLanguage('de')),
    settingsAfter: await settle(backendApi.getAppSettings()),
    setActiveUser: await settle(backendApi.setActiveUser('user-7')),
    activeUserStored: sessionStorage.getItem('brevin_active_user'),
    updateCheck: await settle(backendApi.checkForUpdates('http://127.0.0.1:9/none')),
    downloadUpdate: await settle(backendApi.downloadUpdate()),
    audioDevices: await settle(backendApi.listAudioDevices()),
    transcribe: await settle(backendApi.transcribeAudio({ audio_path: '/a.wav', enable_diarization: false })),
    // Loads the friendly-error chunk on demand.
    downloadModel: await settle(backendApi.downloadModel('base')),
    listWorkspaces: await settle(backendApi.listWorkspaces()),
    supportEvent: await settle(logSupportError('app.probe', 'probe', { a: 1 }, 'APP_001')),
  }
  window.__probe = results
  document.getElementById('out').textContent = JSON.stringify(results, null, 2)
}

probe().catch((error) => {
  window.__probe = { failed: String(error) }
})
