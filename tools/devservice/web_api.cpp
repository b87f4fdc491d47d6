// Plain pages the client only opens: the help page of the web site and the outside
// application, navigation and video pages named in service.ini.
#include "tools/devservice/api.h"

namespace tw::devservice {

void RegisterWebApi(httplib::Server& service, ApiContext&) {
  auto page = [](const char* title) {
    return [title](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>") +
                          title + "</title></head><body><h1>" + title + "</h1></body></html>",
                      "text/html; charset=utf-8");
    };
  };
  service.Get("/web_pages_new/help.html", page("Help"));
  service.Get("/pages/app.html", page("App"));
  service.Get("/pages/nav.html", page("Navigation"));
  service.Get("/pages/video.html", page("Video"));
}

}  // namespace tw::devservice
