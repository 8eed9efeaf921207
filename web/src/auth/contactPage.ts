import type { AuthServices } from './services'

// Inside the host the system browser opens the page; elsewhere, or when that fails, a new window.
export async function openContactPage(services: Pick<AuthServices, 'config' | 'host'>): Promise<void> {
  if (!services.config.siteUrl) {
    console.warn('No product site is configured; the contact page cannot be opened.')
    return
  }
  const url = `${services.config.siteUrl}/contact-us`
  if (services.host.isDesktopShell()) {
    try {
      await services.host.openWithSystem(url)
      return
    } catch (error) {
      console.error('Failed to open contact page:', error)
    }
  }
  window.open(url, '_blank', 'noopener,noreferrer')
}
