// The one element a kit dialog's portal draws at the end of the page, holding its overlay
// and content, so the portal can be found by its marker like every other part.
import { createContext, useContext, type ComponentProps } from 'react'

export const OpenState = createContext(true)

// Radix keeps a closing portal until its element's leave animation ends; the box holds one
// as long as the overlay's and content's own, so they still fade out.
// Radix hands it the ref (and props) it watches the animation through.
export function PortalBox({ slot, ...props }: ComponentProps<'div'> & { slot: string }) {
  const open = useContext(OpenState)
  return <div {...props} data-slot={slot} data-state={open ? 'open' : 'closed'} className="qv-portal" />
}
