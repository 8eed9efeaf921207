/*
 * Puts the subtitles commands into the host's command table: generation and burn-in export are
 * added here by name, while segments, projects, translations and summaries each bring a register
 * function of their own.
 */
#include "host/subtitles/commands.h"

#include "host/subtitles/burn_in.h"
#include "host/subtitles/generation.h"
#include "host/subtitles/projects.h"
#include "host/subtitles/segments.h"
#include "host/subtitles/summaries.h"
#include "host/subtitles/translation.h"

namespace qv {

void register_subtitles_commands(CommandTable& table) {
    register_segment_commands(table);
    table.add("generate_subtitles", generate_subtitles_command);
    register_project_commands(table);
    table.add("export_video_with_subtitles", export_video_with_subtitles_command);
    register_translation_commands(table);
    register_summary_commands(table);
}

}  // namespace qv
