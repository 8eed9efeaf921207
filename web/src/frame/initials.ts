// Up to two initials of the full name, else the e-mail's first letter, else "U".
export function userInitials(fullName: string, email: string): string {
  const name = fullName.trim()
  if (name) {
    return name
      .split(' ')
      .filter(Boolean)
      .slice(0, 2)
      .map((part) => part[0])
      .join('')
      .toUpperCase()
  }
  const mail = email.trim()
  return mail ? mail[0].toUpperCase() : 'U'
}
