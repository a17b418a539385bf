// Plays one pipeline description RUNS times in this process as an application does (set it
// to PLAYING, wait on the bus for EOS or an error, set it to NULL) and counts the outcomes.
// scripts/stress-gst runs it by hand; it is not part of the test suite.
//   pipeline_stress DESCRIPTION EXPECTED RUNS
// EXPECTED is "eos", or the text the error message must contain. A run that sees neither
// within 30 s is a hang.
#include <gst/gst.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr GstClockTime kHangLimit = 30 * GST_SECOND;

enum class Outcome { kOk, kHang, kLostError, kNoEos };

Outcome run_once(const std::string& description, const std::string& expected) {
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  if (error != nullptr) {
    std::fprintf(stderr, "pipeline_stress: %s: %s\n", description.c_str(), error->message);
    std::exit(2);
  }
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* message = nullptr;
  for (;;) {
    message = gst_bus_timed_pop_filtered(
        bus, kHangLimit, static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS | GST_MESSAGE_WARNING));
    if (message == nullptr || GST_MESSAGE_TYPE(message) != GST_MESSAGE_WARNING) break;
    GError* warning = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_warning(message, &warning, &debug);
    std::fprintf(stderr, "pipeline_stress: warning: %s (%s)\n", warning->message, debug != nullptr ? debug : "");
    g_error_free(warning);
    g_free(debug);
    gst_message_unref(message);
  }
  Outcome outcome = Outcome::kHang;
  if (message != nullptr && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
    outcome = expected == "eos" ? Outcome::kOk : Outcome::kLostError;
  } else if (message != nullptr) {
    GError* gerror = nullptr;
    gst_message_parse_error(message, &gerror, nullptr);
    const bool named = std::string(gerror->message).find(expected) != std::string::npos;
    if (expected == "eos") outcome = Outcome::kNoEos;
    else outcome = named ? Outcome::kOk : Outcome::kLostError;
    if (outcome != Outcome::kOk) std::fprintf(stderr, "pipeline_stress: %s\n", gerror->message);
    g_error_free(gerror);
  }
  if (message != nullptr) gst_message_unref(message);
  // With GST_DEBUG_DUMP_DOT_DIR set, the graph of a pipeline that hangs: states, pads, caps.
  if (outcome == Outcome::kHang) GST_DEBUG_BIN_TO_DOT_FILE(GST_BIN(pipeline), GST_DEBUG_GRAPH_SHOW_ALL, "hang");
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return outcome;
}

}  // namespace

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: pipeline_stress DESCRIPTION EXPECTED RUNS\n");
    return 2;
  }
  const std::string description = argv[1];
  const std::string expected = argv[2];
  const long runs = std::strtol(argv[3], nullptr, 10);
  long counts[4] = {0, 0, 0, 0};
  const GstClockTime start = gst_util_get_timestamp();
  for (long run = 0; run < runs; ++run) {
    const Outcome outcome = run_once(description, expected);
    ++counts[static_cast<int>(outcome)];
    if (outcome == Outcome::kHang) std::fprintf(stderr, "pipeline_stress: run %ld hangs\n", run);
  }
  const double seconds = static_cast<double>(gst_util_get_timestamp() - start) / GST_SECOND;
  std::printf("ok %ld hang %ld lost-error %ld no-eos %ld in %.1f s\n", counts[0], counts[1], counts[2],
              counts[3], seconds);
  gst_deinit();
  return counts[0] == runs ? 0 : 1;
}
