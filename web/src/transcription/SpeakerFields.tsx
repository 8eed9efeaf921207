import { useTranslation } from 'react-i18next'
import { diarizationModes, speakerRange, type UploadChoices } from './uploadRequest'

// The speaker part of the start dialogs: the switch, then the count and mode.
export function SpeakerFields({
  choices,
  choose,
  label,
  fieldClass,
  disabled = false,
}: {
  choices: UploadChoices
  choose(change: Partial<UploadChoices>): void
  label: string
  fieldClass: string
  disabled?: boolean
}) {
  const { t } = useTranslation('transcription')
  return (
    <>
      <label className="flex items-start gap-3 text-sm">
        <input
          type="checkbox"
          className="mt-0.5 size-4"
          disabled={disabled}
          checked={choices.speakerIdentification}
          onChange={(event) => choose({ speakerIdentification: event.target.checked })}
        />
        <span>
          <span className="block font-medium">{label}</span>
          <span className="block text-xs text-muted-foreground">{t('uploadModal.speakerHint')}</span>
        </span>
      </label>
      {choices.speakerIdentification && (
        <div className="grid grid-cols-2 gap-3">
          <label className="flex flex-col gap-1.5 text-sm font-medium" title={t('uploadModal.speakersTooltip')}>
            {t('uploadModal.speakers')}
            <input
              type="number"
              min={speakerRange.min}
              max={speakerRange.max}
              className={fieldClass}
              disabled={disabled}
              value={choices.speakersText}
              onChange={(event) => choose({ speakersText: event.target.value })}
            />
          </label>
          <label className="flex flex-col gap-1.5 text-sm font-medium" title={t('uploadModal.diarizationTooltip')}>
            {t('uploadModal.diarizationMode')}
            <select
              className={fieldClass}
              disabled={disabled}
              value={choices.diarizationMode}
              onChange={(event) => choose({ diarizationMode: event.target.value as UploadChoices['diarizationMode'] })}
            >
              {diarizationModes.map((mode) => (
                <option key={mode} value={mode}>
                  {t(mode === 'accurate' ? 'uploadModal.diarizationAccurate' : 'uploadModal.diarizationFast')}
                </option>
              ))}
            </select>
          </label>
        </div>
      )}
    </>
  )
}
