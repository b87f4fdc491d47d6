#include "platform/uiengine/render_container.h"

namespace tw::ui {

// litehtml ships no default presentation of HTML elements; this is ours. Form controls get
// a plain, light look that documents may restyle.
const char kRenderMasterCss[] = R"css(
html { display: block; }
head, script, style, title, meta, link, base, noscript, template, datalist, param { display: none; }
body { display: block; margin: 8px; }

div, p, section, article, header, footer, nav, aside, main, address, blockquote, figure,
figcaption, form, fieldset, legend, center, dl, dt, dd, hgroup, details, summary, pre, ol, ul,
h1, h2, h3, h4, h5, h6, hr, menu, dir, frameset, frame, iframe { display: block; }

p, dl, blockquote, figure, pre, ul, ol, menu, dir { margin-top: 1em; margin-bottom: 1em; }
blockquote, figure { margin-left: 40px; margin-right: 40px; }
dd { margin-left: 40px; }
fieldset { margin: 0 2px; padding: 6px 12px 10px; border: 2px groove #c0c0c0; }

h1 { font-size: 2em; margin-top: 0.67em; margin-bottom: 0.67em; font-weight: bold; }
h2 { font-size: 1.5em; margin-top: 0.83em; margin-bottom: 0.83em; font-weight: bold; }
h3 { font-size: 1.17em; margin-top: 1em; margin-bottom: 1em; font-weight: bold; }
h4 { margin-top: 1.33em; margin-bottom: 1.33em; font-weight: bold; }
h5 { font-size: 0.83em; margin-top: 1.67em; margin-bottom: 1.67em; font-weight: bold; }
h6 { font-size: 0.67em; margin-top: 2.33em; margin-bottom: 2.33em; font-weight: bold; }

b, strong, th { font-weight: bold; }
i, em, cite, var, dfn, address { font-style: italic; }
u, ins { text-decoration: underline; }
s, strike, del { text-decoration: line-through; }
small { font-size: 0.83em; }
big { font-size: 1.17em; }
sub { vertical-align: sub; font-size: 0.83em; }
sup { vertical-align: super; font-size: 0.83em; }
code, kbd, samp, tt, pre { font-family: monospace; }
pre { white-space: pre; }
center { text-align: center; }
a { color: #1a5fb4; text-decoration: underline; cursor: pointer; }
/* litehtml lays replaced elements out only as inline blocks */
img { display: inline-block; border: 0; }
/* a line break: litehtml breaks the line at a block-level <br> */
br { display: block; }
hr { height: 0; border-top: 1px solid #b0b0b0; margin: 0.5em 0; }

ul, ol, menu, dir { padding-left: 40px; }
ul, menu, dir { list-style-type: disc; }
ol { list-style-type: decimal; }
ul ul, ol ul { list-style-type: circle; }
ul ul ul, ol ul ul { list-style-type: square; }
li { display: list-item; }

table { display: table; border-collapse: separate; border-spacing: 2px; }
caption { display: table-caption; text-align: center; }
thead { display: table-header-group; vertical-align: middle; }
tbody { display: table-row-group; vertical-align: middle; }
tfoot { display: table-footer-group; vertical-align: middle; }
tr { display: table-row; vertical-align: inherit; }
td, th { display: table-cell; vertical-align: inherit; padding: 1px; }
th { text-align: center; }
col { display: table-column; }
table[border] { border: 1px solid #808080; }
table[border] td, table[border] th { border: 1px solid #808080; }
colgroup { display: table-column-group; }

input, button, select, textarea {
  display: inline-block; font-size: 13px; color: #1f1f1f; vertical-align: middle;
}
input {
  width: 150px; padding: 3px 5px; border: 1px solid #9aa0a6; border-radius: 3px;
  background-color: #ffffff; white-space: pre; overflow: hidden; text-align: left;
  cursor: text;
}
input[type="hidden"] { display: none; }
input[type="checkbox"], input[type="radio"] {
  width: 13px; height: 13px; padding: 0; margin: 3px 4px; border-radius: 2px;
  color: #ffffff; cursor: default;
}
input[type="radio"] { border-radius: 7px; color: #1a73e8; }
input[type="checkbox"][checked] { background-color: #1a73e8; border-color: #1a73e8; }
input[type="radio"][checked] { border-color: #1a73e8; }
input[type="button"], input[type="submit"], input[type="reset"], button {
  width: auto; padding: 3px 12px; border: 1px solid #9aa0a6; border-radius: 3px;
  background-color: #f1f3f4; text-align: center; white-space: nowrap; cursor: pointer;
}
input[disabled], button[disabled], select[disabled], textarea[disabled] {
  color: #8c8c8c; background-color: #f0f0f0; border-color: #c8c8c8;
}
input[type="checkbox"][disabled][checked] { background-color: #9fbbe8; border-color: #9fbbe8; color: #ffffff; }
select { padding: 2px 4px; border: 1px solid #9aa0a6; border-radius: 3px; background-color: #ffffff; }
option, optgroup { display: none; }
select option[selected] { display: block; }
textarea {
  width: 200px; height: 48px; padding: 3px 5px; border: 1px solid #9aa0a6;
  background-color: #ffffff; white-space: pre-wrap; overflow: hidden;
}
)css";

}  // namespace tw::ui
