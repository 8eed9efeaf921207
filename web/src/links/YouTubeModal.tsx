import { LinkModal, type LinkModalProps } from './LinkModal'

export function YouTubeModal(props: LinkModalProps) {
  return <LinkModal {...props} kind="youtube" />
}
