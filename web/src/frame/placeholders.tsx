// Stand-in for the Voice Notes page until its screen drops into the frame. It takes the
// props the frame passes today, so the real screen replaces it by changing one import.
import { useTranslation } from 'react-i18next'

export function VoiceNoteView({ activeWorkspaceId }: { activeWorkspaceId: string | null }) {
  const { t } = useTranslation('app')
  return (
    <section data-screen="VoiceNoteView" key={activeWorkspaceId ?? ''} className="flex flex-col gap-6 p-8">
      <h1 className="text-2xl font-semibold">{t('notes.title')}</h1>
    </section>
  )
}
