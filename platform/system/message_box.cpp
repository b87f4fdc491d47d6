/*
 * Shows a message to the user and returns which button answered it. ShowMessageBox opens a modal
 * GTK dialog only when three things hold: the caller allows it, DisplayAvailable finds DISPLAY or
 * WAYLAND_DISPLAY set, and GTK initialises. Otherwise it prints "[caption] text" to stderr and
 * returns DefaultAnswer at once, without waiting for anyone.
 */
#include "platform/system/message_box.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

namespace tw::sys {
namespace {

// The first button of each set: kYes for kYesNo, and kOk for both kOk and kOkCancel.
MessageBoxResult DefaultAnswer(MessageBoxButtons buttons) {
  return buttons == MessageBoxButtons::kYesNo ? MessageBoxResult::kYes : MessageBoxResult::kOk;
}

// A variable set to the empty string counts as unset.
bool NonEmptyEnv(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

}  // namespace

const char* ToString(MessageBoxResult result) {
  switch (result) {
    case MessageBoxResult::kOk:
      return "ok";
    case MessageBoxResult::kCancel:
      return "cancel";
    case MessageBoxResult::kYes:
      return "yes";
    case MessageBoxResult::kNo:
      return "no";
  }
  return "?";
}

bool DisplayAvailable() { return NonEmptyEnv("DISPLAY") || NonEmptyEnv("WAYLAND_DISPLAY"); }

MessageBoxResult ShowMessageBox(const std::string& text, const std::string& caption,
                                MessageBoxButtons buttons, MessageBoxIcon icon, bool allow_dialog) {
  // gtk_init_check returns false instead of aborting when the named display cannot be opened, so
  // an unreachable display also falls back to stderr.
  if (!allow_dialog || !DisplayAvailable() || !gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
    return DefaultAnswer(buttons);
  }
  GtkMessageType type = GTK_MESSAGE_OTHER;
  switch (icon) {
    case MessageBoxIcon::kInformation:
      type = GTK_MESSAGE_INFO;
      break;
    case MessageBoxIcon::kWarning:
      type = GTK_MESSAGE_WARNING;
      break;
    case MessageBoxIcon::kError:
      type = GTK_MESSAGE_ERROR;
      break;
    case MessageBoxIcon::kNone:
      break;
  }
  GtkButtonsType gtk_buttons = GTK_BUTTONS_OK;
  if (buttons == MessageBoxButtons::kOkCancel) gtk_buttons = GTK_BUTTONS_OK_CANCEL;
  if (buttons == MessageBoxButtons::kYesNo) gtk_buttons = GTK_BUTTONS_YES_NO;
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, gtk_buttons, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  // gtk_dialog_run blocks in a nested loop until a button is pressed or the window is closed.
  gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  switch (response) {
    case GTK_RESPONSE_OK:
      return MessageBoxResult::kOk;
    case GTK_RESPONSE_YES:
      return MessageBoxResult::kYes;
    case GTK_RESPONSE_NO:
      return MessageBoxResult::kNo;
    default:
      // Closing the window answers as the Cancel (or No) button would.
      return buttons == MessageBoxButtons::kOk      ? MessageBoxResult::kOk
             : buttons == MessageBoxButtons::kYesNo ? MessageBoxResult::kNo
                                                    : MessageBoxResult::kCancel;
  }
}

}  // namespace tw::sys
