// Accounts in a plain browser: the front end built against the account stand-in
// signs up, signs in and recovers a password through the login page; the default
// build (no service) goes straight to the frame as the offline user.
import { test, before, after, beforeEach } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { buildFrontEnd, launchBrowser, openPage, privateDir, removeDir, screenshot, startStaticServer } from './lib/browser.mjs'
import { jwtSubject, startStandin } from './lib/standin.mjs'

const wait = { timeout: 20000 }

let work
let standin
let site
let offlineSite
let browser

before(async () => {
  work = privateDir('qv-accounts-')
  const siteDir = join(work, 'site')
  const offlineDir = join(work, 'offline')
  mkdirSync(siteDir)
  // The stand-in answers only pages of origins it knows, so the page's server comes first.
  site = await startStaticServer([{ prefix: '/', dir: siteDir }])
  standin = await startStandin(['--origin', site.url])
  // One vite build at a time: it locks the project while it runs.
  await buildFrontEnd(siteDir, { settings: standin.buildEnv })
  await buildFrontEnd(offlineDir)
  browser = await launchBrowser()
  offlineSite = await startStaticServer([{ prefix: '/', dir: offlineDir }])
})

after(async () => {
  await browser?.close()
  await Promise.all([site?.close(), offlineSite?.close(), standin?.stop()])
  removeDir(work)
})

beforeEach(async () => {
  await standin.control('/reset', {})
})

// A fresh page (own storage) on the login page of the service-backed build.
async function loginPage(t) {
  const opened = await openPage(browser, `${site.url}/`)
  t.after(async () => {
    await opened.context.close()
    assert.deepEqual(opened.pageErrors, [])
    assert.deepEqual(opened.refused, [], 'no request leaves the machine')
  })
  await opened.page.getByRole('heading', { name: 'Welcome back' }).waitFor(wait)
  return opened
}

const submit = (page) => page.locator('form button[type="submit"]')

async function signIn(page, email, password) {
  await page.locator('#email').fill(email)
  await page.locator('#password').fill(password)
  await submit(page).click()
}

// The frame shows the account, and the plain browser keeps the token of that user.
async function assertSignedInAs(page, email) {
  await page.getByTestId('page-frame').waitFor(wait)
  await page.getByTestId('sidebar').getByText(email).waitFor(wait)
  const user = await standin.user(email)
  const kept = await page.evaluate(() => ({
    token: sessionStorage.getItem('brevin_auth_token'),
    activeUser: sessionStorage.getItem('brevin_active_user'),
  }))
  assert.equal(jwtSubject(kept.token), user.id)
  assert.equal(kept.activeUser, user.id)
}

test('the default build starts straight into the frame as the offline user', async () => {
  const { context, page, pageErrors, refused } = await openPage(browser, `${offlineSite.url}/`)
  try {
    await page.getByTestId('page-frame').waitFor(wait)
    assert.equal(await page.evaluate(() => sessionStorage.getItem('brevin_active_user')), 'offline-user')
    assert.equal(await page.evaluate(() => sessionStorage.getItem('brevin_auth_token')), null)
    assert.deepEqual(pageErrors, [])
    assert.deepEqual(refused, [])
  } finally {
    await context.close()
  }
})

test('a new account confirms its address by mail, then signs in', async (t) => {
  await standin.control('/config', { confirmEmail: true })
  const { page } = await loginPage(t)
  const email = 'ada@example.test'
  await page.getByRole('button', { name: 'Sign up', exact: true }).click()
  await page.getByRole('heading', { name: 'Create your account' }).waitFor(wait)
  await page.locator('#full-name').fill('Ada Lovelace')
  await page.locator('#email').fill(email)
  await page.locator('#password').fill('first-secret')
  await page.locator('#confirm-password').fill('first-secret')
  await submit(page).click()

  // Back on the sign-in form, the address kept, waiting for the confirmation.
  await page.getByRole('status').getByText('Check your email to confirm your account!').waitFor(wait)
  await page.getByRole('heading', { name: 'Welcome back' }).waitFor(wait)
  assert.equal(await page.locator('#email').inputValue(), email)
  const created = await standin.user(email)
  assert.equal(created.user_metadata.full_name, 'Ada Lovelace')
  assert.equal(created.email_confirmed_at, null)

  // Not yet confirmed: the service's answer is shown and nobody is signed in.
  await signIn(page, email, 'first-secret')
  await page.getByRole('alert').getByText('Email not confirmed').waitFor(wait)
  assert.equal(await page.getByTestId('page-frame').count(), 0)

  const mail = await standin.mail(email)
  assert.equal(mail.kind, 'confirm')
  assert.equal((await fetch(mail.link)).status, 200)

  await signIn(page, email, 'first-secret')
  await assertSignedInAs(page, email)
  await page.getByTestId('sidebar').getByText('Ada Lovelace').waitFor(wait)
  await screenshot(page, 'accounts-browser-signed-in')
})

test('a new account without confirmation is signed in at once', async (t) => {
  await standin.control('/config', { confirmEmail: false })
  const { page } = await loginPage(t)
  const email = 'grace@example.test'
  await page.getByRole('button', { name: 'Sign up', exact: true }).click()
  await page.locator('#email').fill(email)
  await page.locator('#password').fill('hopper-secret')
  // A mismatch is caught on the page before anything is sent.
  await page.locator('#confirm-password').fill('hopper-secreT')
  await submit(page).click()
  await page.getByRole('alert').getByText("Passwords don't match").waitFor(wait)
  assert.equal(await standin.user(email), undefined)

  await page.locator('#confirm-password').fill('hopper-secret')
  await submit(page).click()
  await assertSignedInAs(page, email)
})

test('a forgotten password is replaced using the mailed code', async (t) => {
  const email = 'lin@example.test'
  await standin.control('/users', { email, password: 'old-secret', user_metadata: { full_name: 'Lin' } })
  const { page } = await loginPage(t)
  await page.getByRole('button', { name: 'Forgot password?' }).click()
  await page.getByRole('heading', { name: 'Reset your password' }).waitFor(wait)
  await page.locator('#email').fill(email)
  await submit(page).click()
  await page.getByRole('status').getByText('Recovery code sent! Enter it below to reset your password.').waitFor(wait)
  await page.getByRole('button', { name: /^Resend code in \d+s$/ }).waitFor(wait)

  const { kind, code } = await standin.mail(email)
  assert.equal(kind, 'recovery')
  const wrong = code === '000000' ? '111111' : '000000'
  await page.locator('#recovery-code').fill(wrong)
  await page.locator('#new-password').fill('new-secret')
  await page.locator('#confirm-new-password').fill('new-secret')
  await submit(page).click()
  await page.getByRole('alert').getByText('Invalid or expired recovery code').waitFor(wait)

  // One wrong try leaves the code usable.
  await page.locator('#recovery-code').fill(code)
  await submit(page).click()
  await page.getByRole('status').getByText('Password reset successful. Please sign in with your new password.').waitFor(wait)
  await page.getByRole('heading', { name: 'Welcome back' }).waitFor(wait)
  assert.equal(await page.locator('#email').inputValue(), email)

  await signIn(page, email, 'old-secret')
  await page.getByRole('alert').getByText('Invalid login credentials').waitFor(wait)
  await signIn(page, email, 'new-secret')
  await assertSignedInAs(page, email)
})
