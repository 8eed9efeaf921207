import { Globe } from 'lucide-react'
import { fixedTexts } from './fixedTexts'
import { useLanguage } from './LanguageProvider'

export interface LanguageSelectorProps {
  variant?: 'minimal' | 'full'
  className?: string
  showIcon?: boolean
}

// Choosing an entry switches at once; the answer of setLanguage is not looked at.
export function LanguageSelector({ variant = 'minimal', className = '', showIcon = true }: LanguageSelectorProps) {
  const { currentLanguage, setLanguage, supportedLanguages } = useLanguage()
  return (
    <div className={`flex items-center gap-2 ${className}`.trim()}>
      {showIcon && <Globe aria-hidden="true" className="size-4 text-muted-foreground" />}
      <select
        aria-label={fixedTexts.selectLanguage}
        value={currentLanguage}
        onChange={(event) => void setLanguage(event.target.value)}
        className="cursor-pointer rounded-md border border-input bg-background px-2 py-1 text-sm text-foreground outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50"
      >
        {supportedLanguages.map((language) => (
          <option key={language.code} value={language.code}>
            {variant === 'full' ? `${language.nativeName} (${language.name})` : language.nativeName}
          </option>
        ))}
      </select>
    </div>
  )
}
