/*
 * Runs the program from arguments to exit status: it prints the device list, or sets up a
 * recording and hands it to a Session. The model path, the WAV file and the input are settled
 * first, so a failure there ends the run before capture starts. Capture then runs on the session's
 * thread while the model loads here, and READY goes out once both are in place.
 */
#include "programs/dictation/run.h"

#include "programs/dictation/audio_input.h"
#include "programs/dictation/devices.h"
#include "programs/dictation/engine_recognizer.h"
#include "programs/dictation/options.h"
#include "programs/dictation/output.h"
#include "programs/dictation/session.h"
#include "programs/dictation/wav_file.h"
#include "programs/main/models.h"
#include "programs/main/speech_engine.h"

namespace qv::dictation {
namespace {

// Prints plain text without markers, errors included, so standard output holds nothing but the
// JSON.
int list_devices(std::FILE* out, std::FILE* err) {
    auto devices = list_input_devices();
    if (!devices) {
        std::fprintf(err, "%s\n", devices.error().c_str());
        return exit_failed;
    }
    std::fprintf(out, "%s\n", device_list_json(*devices).c_str());
    std::fflush(out);
    return exit_ok;
}

// The stand-in file when the environment names one, else the microphone
// with that id (the default one when it is gone).
Result<std::unique_ptr<AudioInput>> open_input(const DictationOptions& options, Output& output) {
    auto stand_in = TRY(stand_in_from_environment());
    if (stand_in) return stand_in;
    std::optional<std::string> source;
    // Without an id, or with a negative one, the device list is not fetched and source stays
    // empty, which selects the default input.
    if (options.device && *options.device >= 0) {
        auto devices = TRY(list_input_devices());
        source = source_for_id(devices, options.device);
        if (!source) output.status("loading", "The chosen microphone is not connected; using the system default");
    }
    return open_microphone(source);
}

}  // namespace

int run_dictation(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
                  const std::atomic<bool>& stop_requested) {
    auto options = parse_dictation_options(args);
    if (!options) {
        std::fprintf(err, "%s\n%s\n", options.error().c_str(), usage_text().c_str());
        return exit_usage;
    }
    if (options->list_devices) return list_devices(out, err);

    Output output(out, err);
    output.status("loading", "Loading speech model...");
    auto model_file = speech::resolve_model_file(options->model);
    if (!model_file) {
        output.error(model_file.error());
        return exit_failed;
    }
    auto wav = WavWriter::create(options->output_audio, capture_rate);
    if (!wav) {
        output.error(wav.error());
        return exit_failed;
    }
    auto input = open_input(*options, output);
    if (!input) {
        output.error(input.error());
        return exit_failed;
    }

    SessionSettings settings;
    settings.max_duration = options->max_duration;
    // Declared after input, wav and output, so it is destroyed before them and its destructor
    // joins the capture thread while they still exist.
    Session session(**input, *wav, output, settings, stop_requested);
    // Recording starts before the model loads, so the first words are kept.
    session.start_capture();
    speech::quiet_engine_log();
    auto recognizer = load_engine_recognizer(*model_file);
    if (!recognizer) {
        // Ends and joins the capture thread, which finishes the WAV file on its way out, before
        // the error is reported.
        session.abandon();
        output.error(recognizer.error());
        return exit_failed;
    }
    output.ready();
    output.status("listening", "Listening...");
    const SessionEnd end = session.run(**recognizer);
    if (end == SessionEnd::failed) {
        output.error(session.capture_error().value_or("Recording failed"));
        return exit_failed;
    }
    return exit_ok;
}

}  // namespace qv::dictation
