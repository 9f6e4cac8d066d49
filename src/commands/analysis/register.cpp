#include "commands/analysis/analyze.hpp"
#include "commands/analysis/param_commands.hpp"
#include "lib/register_all.hpp"

namespace commands::analysis {

void register_commands(lib::Registry& registry) {
    registry.add<AnalyzeAudioArgs>("analyze_audio", &analyze_audio);
    registry.add<lib::NoArgs>("cancel_analysis", &cancel_analysis);
    registry.add<lib::NoArgs>("clear_runtime_caches", &clear_runtime_caches);
    register_param_commands(registry);
}

} // namespace commands::analysis
