import { LinkModal, type LinkModalProps } from './LinkModal'

export function CloudModal(props: LinkModalProps) {
  return <LinkModal {...props} kind="cloud" />
}
