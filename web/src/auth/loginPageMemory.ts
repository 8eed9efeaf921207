// What the login page remembers while the loading screen covers it during an
// account operation. Passwords and codes are never kept here.
export type LoginMode = 'login' | 'signup' | 'forgot-password'
export type RecoveryStep = 'request' | 'verify'

export interface LoginPageMemory {
  mode: LoginMode
  step: RecoveryStep
  email: string
  fullName: string
  pageError: string | null
  success: string | null
  /** When the resend countdown reaches 0, in epoch milliseconds; 0 when none runs. */
  resendAt: number
}

const fresh = (): LoginPageMemory => ({
  mode: 'login',
  step: 'request',
  email: '',
  fullName: '',
  pageError: null,
  success: null,
  resendAt: 0,
})

let memory = fresh()

export const readLoginPageMemory = (): LoginPageMemory => ({ ...memory })
export const writeLoginPageMemory = (next: Partial<LoginPageMemory>): void => {
  memory = { ...memory, ...next }
}
/** A signed-in user leaves the page; the next visit starts empty. */
export const resetLoginPageMemory = (): void => {
  memory = fresh()
}
