// The dialog in which the user picks the language to translate into, installing its
// language pair first when needed. It only chooses: its caller runs the translation.
import { AlertCircleIcon, CheckIcon, LanguagesIcon, Loader2Icon } from 'lucide-react'
import { useCallback, useEffect, useId, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { backendApi } from '../bridge'
import type { LanguagePair, TranslationPackage } from '../bridge/types'
import { Button, Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../kit'
import type { TranslateDialogProps } from '../transcript/slots'
import { packageKey, packagesFrom, pairsFrom, targetLanguages, translationSource } from './languageChoice'

export function TranslateModal({ isOpen, onClose, onTranslate, sourceLanguage }: TranslateDialogProps) {
  const { t } = useTranslation(['app', 'transcription', 'common'])
  const source = translationSource(sourceLanguage)
  const selectId = useId()
  const [selected, setSelected] = useState('')
  const [pairs, setPairs] = useState<LanguagePair[]>([])
  const [packages, setPackages] = useState<TranslationPackage[]>([])
  const [loadingLanguages, setLoadingLanguages] = useState(true)
  const [loadingPackages, setLoadingPackages] = useState(false)
  const [installingKey, setInstallingKey] = useState<string | null>(null)
  const [packagesView, setPackagesView] = useState(false)
  const [error, setError] = useState<string | null>(null)
  // Answers of an earlier load (another source language) must not overwrite a newer one.
  const generation = useRef(0)

  const loadPackages = useCallback(async () => {
    const own = generation.current
    setLoadingPackages(true)
    const all = await backendApi.getAvailableTranslationPackages()
    if (own !== generation.current) return
    setPackages(packagesFrom(all, source))
    setLoadingPackages(false)
  }, [source])

  const loadLanguages = useCallback(async () => {
    const own = ++generation.current
    setLoadingLanguages(true)
    setError(null)
    const mine = pairsFrom(await backendApi.getTranslationLanguages(), source)
    if (own !== generation.current) return
    setPairs(mine)
    if (mine.length === 0) {
      setPackagesView(true)
      await loadPackages()
      if (own !== generation.current) return
    }
    setLoadingLanguages(false)
  }, [source, loadPackages])

  useEffect(() => {
    if (isOpen) void loadLanguages()
  }, [isOpen, loadLanguages])

  const showPackages = () => {
    setPackagesView(true)
    void loadPackages()
  }

  const install = async (pkg: TranslationPackage) => {
    setInstallingKey(packageKey(pkg))
    setError(null)
    const result = await backendApi.installTranslationPackage(pkg.from_code, pkg.to_code)
    if (result.success) {
      await loadLanguages()
      setPackagesView(false)
    } else {
      setError(result.error || t('translateModal.errors.installFailed'))
    }
    setInstallingKey(null)
  }

  const targets = targetLanguages(pairs)
  const chosen = pairs.find((pair) => pair.to_code === selected)

  const translate = () => {
    if (!chosen) return
    onTranslate(chosen.to_code, chosen.to_name, chosen.from_code)
    onClose()
  }

  const cancel = () => {
    setSelected('')
    setPackagesView(false)
    onClose()
  }

  const spinner = (text: string) => (
    <div className="flex items-center justify-center gap-2 py-6 text-sm text-muted-foreground">
      <Loader2Icon className="size-4 animate-spin" aria-hidden="true" />
      {text}
    </div>
  )

  const languageChoice = (
    <div className="grid gap-2">
      <div className="flex items-center justify-between">
        <label htmlFor={selectId} className="text-sm font-medium">
          {t('translateModal.targetLanguage')}
        </label>
        <Button type="button" variant="link" size="sm" className="h-auto p-0" onClick={showPackages}>
          {t('translateModal.addMore')}
        </Button>
      </div>
      <select
        id={selectId}
        value={targets.some((target) => target.code === selected) ? selected : ''}
        onChange={(event) => setSelected(event.target.value)}
        className="h-9 rounded-md border bg-background px-3 text-sm"
      >
        <option value="" disabled>
          {t('translateModal.selectPlaceholder')}
        </option>
        {targets.map((target) => (
          <option key={target.code} value={target.code}>
            {target.name}
          </option>
        ))}
      </select>
      {targets.length === 0 && <p className="text-xs text-muted-foreground">{t('translateModal.noLanguages')}</p>}
    </div>
  )

  const packageList = (
    <div className="grid gap-2">
      <div className="flex items-center justify-between">
        <span className="text-sm font-medium">{t('translateModal.availablePackages')}</span>
        {pairs.length > 0 && (
          <Button type="button" variant="link" size="sm" className="h-auto p-0" onClick={() => setPackagesView(false)}>
            {t('translateModal.backToTranslate')}
          </Button>
        )}
      </div>
      <div className="max-h-[300px] overflow-y-auto rounded-md border" data-testid="translation-packages">
        {loadingPackages ? (
          spinner(t('translateModal.loadingPackages'))
        ) : packages.length === 0 ? (
          <p className="py-6 text-center text-sm text-muted-foreground">{t('translateModal.noPackages')}</p>
        ) : (
          <ul className="divide-y">
            {packages.map((pkg) => (
              <li key={packageKey(pkg)} className="flex items-center justify-between gap-3 px-3 py-2">
                <div>
                  <p className="text-sm font-medium">{pkg.to_name}</p>
                  <p className="text-xs text-muted-foreground">{pkg.to_code}</p>
                </div>
                {pkg.installed ? (
                  <span className="flex items-center gap-1 text-xs text-emerald-600">
                    <CheckIcon className="size-4" aria-hidden="true" />
                    {t('translateModal.installed')}
                  </span>
                ) : (
                  <Button
                    type="button"
                    size="sm"
                    variant="outline"
                    disabled={installingKey !== null}
                    aria-label={`${t('translateModal.install')} ${pkg.to_name}`}
                    onClick={() => void install(pkg)}
                  >
                    {installingKey === packageKey(pkg) ? (
                      <Loader2Icon className="animate-spin" aria-hidden="true" />
                    ) : (
                      t('translateModal.install')
                    )}
                  </Button>
                )}
              </li>
            ))}
          </ul>
        )}
      </div>
    </div>
  )

  return (
    <Dialog open={isOpen} onOpenChange={(open) => !open && cancel()}>
      <DialogContent className="sm:max-w-[420px]" showCloseButton={false} data-testid="translate-modal">
        <DialogHeader className="items-center text-center sm:text-center">
          <div className="flex size-12 items-center justify-center rounded-full bg-primary/10 text-primary">
            <LanguagesIcon className="size-6" aria-hidden="true" />
          </div>
          <DialogTitle>{t('translateModal.title')}</DialogTitle>
          <DialogDescription>
            {packagesView ? t('translateModal.descriptionPackages') : t('translateModal.descriptionChoose')}
          </DialogDescription>
        </DialogHeader>
        {error && (
          <div role="alert" className="flex items-center gap-2 rounded-md border border-destructive/30 bg-destructive/5 p-3 text-sm text-destructive">
            <AlertCircleIcon className="size-4 shrink-0" aria-hidden="true" />
            <span>{error}</span>
          </div>
        )}
        {loadingLanguages ? spinner(t('translateModal.loadingLanguages')) : packagesView ? packageList : languageChoice}
        <DialogFooter>
          <Button type="button" variant="outline" onClick={cancel}>
            {t('common:buttons.cancel')}
          </Button>
          {!packagesView && (
            <Button type="button" disabled={!chosen || loadingLanguages} onClick={translate}>
              {t('transcription:actions.translate')}
            </Button>
          )}
        </DialogFooter>
      </DialogContent>
    </Dialog>
  )
}
