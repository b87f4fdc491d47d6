// UNFINISHED placeholder so callers link while the litehtml renderer is being written:
// every operation answers "nothing rendered".
#include "platform/uiengine/renderer.h"

#include <utility>

namespace tw::ui {

struct Renderer::Impl {
  Loader load;
  std::string html;
};

Renderer::Renderer(Loader load) : impl_(std::make_unique<Impl>()) { impl_->load = std::move(load); }
Renderer::~Renderer() = default;
void Renderer::SetHtml(std::string html) { impl_->html = std::move(html); }
void Renderer::Layout(int, int) {}
void Renderer::Paint(void*) {}
bool Renderer::WritePng(const std::string&, int, int) { return false; }
std::optional<std::uint64_t> Renderer::HitTest(int, int) { return std::nullopt; }
std::optional<Box> Renderer::BoxOf(std::uint64_t) { return std::nullopt; }
int Renderer::ContentHeight() const { return 0; }

}  // namespace tw::ui
