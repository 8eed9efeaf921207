// Input rules of the rename and workspace dialogs.

/** The rename dialog's answer: the trimmed text when it is not empty and not the current name. */
export function renamedTo(text: string, current: string): string | null {
  const name = text.trim()
  return name === '' || name === current ? null : name
}

/** The name a new workspace is created with, or null while it would be blank. */
export function newWorkspaceName(text: string): string | null {
  const name = text.trim()
  return name === '' ? null : name
}

/** The preview tile's letter: the first character as typed, in capitals ("W" while empty). */
export function previewInitial(text: string): string {
  const first = Array.from(text)[0]
  return first === undefined ? 'W' : first.toUpperCase()
}

/** The colours a workspace can have; the first is the default and the default workspace's. */
export const workspaceColors = [
  '#6366F1',
  '#8B5CF6',
  '#EC4899',
  '#EF4444',
  '#F97316',
  '#EAB308',
  '#22C55E',
  '#14B8A6',
  '#3B82F6',
  '#64748B',
] as const

export const defaultWorkspaceColor = workspaceColors[0]

/** The faint tile behind a workspace icon: the colour with the alpha byte 0x20. */
export function tileBackground(color: string): string {
  return /^#[0-9a-f]{6}$/i.test(color) ? `${color}20` : `${defaultWorkspaceColor}20`
}
