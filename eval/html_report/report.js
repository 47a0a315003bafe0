/* The evaluation report's behaviour: builds the summary, the curves and the photo rows from
   window.VISTREL_REPORT, sorts and filters them, and shows a photo full size. Plain script, no
   libraries, nothing fetched: it runs from file://. */
(function () {
  "use strict";
  var data = window.VISTREL_REPORT;
  var methods = data.methods;
  var photos = data.photos;
  var photoFigures = data.photoFigures;
  // the colours of the tool's PNG plot: apart on white and for common colour blindness
  var COLOURS = ["#0072b2", "#d55e00", "#009e73", "#cc79a7", "#56b4e9", "#e69f00", "#f0e442", "#3c3c3c"];

  function $(id) { return document.getElementById(id); }
  function colour(m) { return COLOURS[m % COLOURS.length]; }
  function escapeHtml(text) {
    return String(text).replace(/[&<>"']/g, function (c) {
      return { "&": "&amp;", "<": "&lt;", ">": "&gt;", "\"": "&quot;", "'": "&#39;" }[c];
    });
  }
  function swatch(m) { return "<span class=\"swatch\" style=\"background:" + colour(m) + "\"></span>"; }
  // unscored entries (null) last whichever the direction; ties keep the earlier order
  function compareKeys(a, b, descending) {
    if (a === null || b === null) return a === null ? (b === null ? 0 : 1) : -1;
    if (a === b) return 0;
    var less = typeof a === "string" ? a.localeCompare(b) < 0 : a < b;
    return (less ? -1 : 1) * (descending ? -1 : 1);
  }
  function sortIndices(count, keyOf, descending) {
    var order = [];
    var keys = [];
    for (var i = 0; i < count; ++i) { order.push(i); keys.push(keyOf(i)); }
    order.sort(function (a, b) { return compareKeys(keys[a], keys[b], descending) || a - b; });
    return order;
  }

  // ---- summary ----
  function buildSummary() {
    var columns = data.summaryColumns;
    var groups = "<tr class=\"groups\"><th colspan=\"3\"></th>";
    for (var k = 0; k < columns.length; ) {
      var span = 1;
      while (k + span < columns.length && columns[k + span].group === columns[k].group) ++span;
      groups += "<th colspan=\"" + span + "\">" + (columns[k].group ? "&mdash; " + escapeHtml(columns[k].group) + " &mdash;" : "") + "</th>";
      k += span;
    }
    var names = "<tr class=\"names\"><th class=\"method\" data-column=\"method\">method</th>" +
      "<th data-column=\"images\">images</th><th data-column=\"failed\">failed</th>";
    columns.forEach(function (column, k) {
      names += "<th data-column=\"" + k + "\" title=\"" + escapeHtml(column.group ? column.label + " (" + column.group + ")" : column.label) +
        (column.lowerIsBetter ? ", lower is better" : ", higher is better") + "\">" + escapeHtml(column.label) + "</th>";
    });
    $("summary").tHead.innerHTML = groups + "</tr>" + names + "</tr>";

    var scoredMethods = methods.filter(function (method) { return method.summary; }).length;
    var best = columns.map(function (column, k) {
      var values = methods.filter(function (method) { return method.summary; })
        .map(function (method) { return parseFloat(method.summary[k][0]); });
      if (!values.length) return null;
      return column.lowerIsBetter ? Math.min.apply(null, values) : Math.max.apply(null, values);
    });
    var body = "";
    methods.forEach(function (method, m) {
      body += "<tr data-method=\"" + m + "\"><td class=\"method\">" + swatch(m) + escapeHtml(method.name) +
        "</td><td>" + method.images + "</td><td>" + method.failed + "</td>";
      columns.forEach(function (column, k) {
        if (!method.summary) { body += "<td class=\"na\" data-value=\"\">n/a</td>"; return; }
        var cell = method.summary[k];
        // a best among one is no news
        var isBest = scoredMethods > 1 && parseFloat(cell[0]) === best[k];
        body += "<td data-value=\"" + cell[0] + "\" title=\"" + cell[0] + "\"" + (isBest ? " class=\"best\"" : "") + ">" + cell[1] + "</td>";
      });
      body += "</tr>";
    });
    $("summary").tBodies[0].innerHTML = body;

    var current = null;
    var descending = false;
    $("summary").tHead.addEventListener("click", function (event) {
      var th = event.target.closest("th[data-column]");
      if (!th) return;
      var column = th.getAttribute("data-column");
      // first click: the best first (the name from A); a second click turns the order round
      if (column === current) {
        descending = !descending;
      } else {
        current = column;
        descending = column === "method" ? false : column === "failed" ? false :
          column === "images" ? true : !columns[+column].lowerIsBetter;
      }
      var order = sortIndices(methods.length, function (m) {
        var method = methods[m];
        if (column === "method") return method.name;
        if (column === "images") return method.images;
        if (column === "failed") return method.failed;
        return method.summary ? parseFloat(method.summary[+column][0]) : null;
      }, descending);
      var tbody = $("summary").tBodies[0];
      var rows = {};
      Array.prototype.forEach.call(tbody.rows, function (row) { rows[row.getAttribute("data-method")] = row; });
      order.forEach(function (m) { tbody.appendChild(rows[m]); });
      Array.prototype.forEach.call($("summary").tHead.querySelectorAll("th[data-column]"), function (other) {
        if (other === th) other.setAttribute("aria-sort", descending ? "descending" : "ascending");
        else other.removeAttribute("aria-sort");
      });
    });
  }

  // ---- curves ----
  var SVG = "http://www.w3.org/2000/svg";
  var WIDTH = 400, HEIGHT = 310, LEFT = 46, RIGHT = 14, TOP = 28, BOTTOM = 42;
  var PLOT_W = WIDTH - LEFT - RIGHT, PLOT_H = HEIGHT - TOP - BOTTOM;

  function svgNode(tag, attributes, parent) {
    var node = document.createElementNS(SVG, tag);
    for (var name in attributes) node.setAttribute(name, attributes[name]);
    if (parent) parent.appendChild(node);
    return node;
  }
  function fixed(value, digits) { return value === null || value === undefined ? "n/a" : value.toFixed(digits); }

  // One chart: axes from 0 to xMax and 0 to 1, a path per series, and the values under the
  // pointer from describe(pointer in data units, pointer in pixels), which returns the tip's
  // HTML and the points to mark, or null.
  function chart(options) {
    var box = document.createElement("div");
    box.className = "chart";
    box.id = options.id;
    var svg = svgNode("svg", { width: WIDTH, height: HEIGHT, viewBox: "0 0 " + WIDTH + " " + HEIGHT, role: "img", "aria-label": options.title });
    box.appendChild(svg);
    var toX = function (x) { return LEFT + x / options.xMax * PLOT_W; };
    var toY = function (y) { return TOP + (1 - Math.min(Math.max(y, 0), 1)) * PLOT_H; };
    var grid = svgNode("g", { "class": "grid" }, svg);
    var axis = svgNode("g", { "class": "axis" }, svg);
    for (var i = 0; i <= 10; ++i) {
      var y = toY(i / 10);
      svgNode("line", { x1: LEFT, x2: LEFT + PLOT_W, y1: y, y2: y }, grid);
      if (i % 2 === 0) svgNode("text", { x: LEFT - 6, y: y + 3, "text-anchor": "end" }, axis).textContent = (i / 10).toFixed(1);
    }
    options.xTicks.forEach(function (tick) {
      var x = toX(tick);
      svgNode("line", { x1: x, x2: x, y1: TOP, y2: TOP + PLOT_H }, grid);
      svgNode("text", { x: x, y: TOP + PLOT_H + 14, "text-anchor": "middle" }, axis).textContent = options.xFormat(tick);
    });
    svgNode("rect", { "class": "frame-line", x: LEFT, y: TOP, width: PLOT_W, height: PLOT_H }, svg);
    svgNode("text", { "class": "title", x: LEFT + PLOT_W / 2, y: 17, "text-anchor": "middle" }, svg).textContent = options.title;
    svgNode("text", { x: LEFT + PLOT_W / 2, y: HEIGHT - 8, "text-anchor": "middle" }, axis).textContent = options.xLabel;
    svgNode("text", { x: 12, y: TOP + PLOT_H / 2, "text-anchor": "middle", transform: "rotate(-90 12 " + (TOP + PLOT_H / 2) + ")" }, axis).textContent = options.yLabel;

    options.series.forEach(function (series) {
      var d = "";
      for (var t = 0; t < series.x.length; ++t) {
        d += (t ? "L" : "M") + toX(series.x[t]).toFixed(1) + " " + toY(series.y[t]).toFixed(1);
      }
      svgNode("path", { "class": "curve" + (series.dashed ? " dashed" : ""), d: d, stroke: colour(series.method), "data-method": series.method }, svg);
      if (series.mark !== undefined) {
        svgNode("circle", { cx: toX(series.x[series.mark]), cy: toY(series.y[series.mark]), r: 4, fill: "none", stroke: colour(series.method), "stroke-width": 2 }, svg);
      }
    });

    var guide = svgNode("line", { "class": "guide", y1: TOP, y2: TOP + PLOT_H, visibility: "hidden" }, svg);
    var dots = svgNode("g", {}, svg);
    var tip = document.createElement("div");
    tip.className = "tip";
    tip.hidden = true;
    box.appendChild(tip);
    svg.addEventListener("pointermove", function (event) {
      var rect = svg.getBoundingClientRect();
      var px = (event.clientX - rect.left) * WIDTH / rect.width;
      var py = (event.clientY - rect.top) * HEIGHT / rect.height;
      var inside = px >= LEFT && px <= LEFT + PLOT_W && py >= TOP && py <= TOP + PLOT_H;
      var found = inside ? options.describe((px - LEFT) / PLOT_W * options.xMax, { x: px, y: py, toX: toX, toY: toY }) : null;
      dots.textContent = "";
      if (!found) { tip.hidden = true; guide.setAttribute("visibility", "hidden"); return; }
      if (found.guideX !== undefined) {
        guide.setAttribute("x1", toX(found.guideX));
        guide.setAttribute("x2", toX(found.guideX));
        guide.setAttribute("visibility", "visible");
      } else {
        guide.setAttribute("visibility", "hidden");
      }
      found.points.forEach(function (point) {
        svgNode("circle", { cx: toX(point.x), cy: toY(point.y), r: 3.5, fill: colour(point.method) }, dots);
      });
      tip.innerHTML = found.html;
      tip.hidden = false;
      // beside the pointer, on the side with room
      var left = px * rect.width / WIDTH + 14;
      if (left + tip.offsetWidth > rect.width) left = px * rect.width / WIDTH - 14 - tip.offsetWidth;
      tip.style.left = Math.max(0, left) + "px";
      tip.style.top = Math.max(0, py * rect.height / HEIGHT - tip.offsetHeight - 8) + "px";
    });
    svg.addEventListener("pointerleave", function () {
      tip.hidden = true;
      dots.textContent = "";
      guide.setAttribute("visibility", "hidden");
    });
    return box;
  }

  function levels() { var x = []; for (var t = 0; t < 256; ++t) x.push(t); return x; }

  function buildCurves() {
    var scored = [];
    methods.forEach(function (method, m) { if (method.curves) scored.push(m); });
    $("legend").innerHTML = methods.map(function (method, m) {
      return "<span>" + swatch(m) + escapeHtml(method.name) + (method.curves ? "" : " (nothing scored)") + "</span>";
    }).join("");
    if (!scored.length) return;
    var thresholds = levels();
    var tenths = [0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1];
    var levelTicks = [0, 25, 50, 75, 100, 125, 150, 175, 200, 225, 250];
    var tipLine = function (m, text) { return "<div>" + swatch(m) + escapeHtml(methods[m].name) + " " + text + "</div>"; };
    var charts = $("charts");

    charts.appendChild(chart({
      id: "chart-pr", title: "Precision\u2013recall (PR-avg)", xLabel: "recall", yLabel: "precision",
      xMax: 1, xTicks: tenths, xFormat: function (x) { return x.toFixed(1); },
      series: scored.map(function (m) {
        var c = methods[m].curves;
        return { method: m, x: c.recall, y: c.precision, mark: methods[m].maxFPrAt };
      }),
      // the point of any curve nearest the pointer
      describe: function (x, pointer) {
        var best = null;
        scored.forEach(function (m) {
          var c = methods[m].curves;
          for (var t = 0; t < 256; ++t) {
            var dx = pointer.toX(c.recall[t]) - pointer.x, dy = pointer.toY(c.precision[t]) - pointer.y;
            var distance = dx * dx + dy * dy;
            if (!best || distance < best.distance) best = { distance: distance, m: m, t: t };
          }
        });
        if (!best || best.distance > 40 * 40) return null;
        var c = methods[best.m].curves;
        return {
          points: [{ method: best.m, x: c.recall[best.t], y: c.precision[best.t] }],
          html: tipLine(best.m, "") + "<div>threshold " + best.t + ": precision " + fixed(c.precision[best.t], 4) +
            ", recall " + fixed(c.recall[best.t], 4) + ", F " + fixed(c.fPr[best.t], 4) + "</div>"
        };
      }
    }));

    var byLevel = function (id, title, yLabel, lines) {
      var series = [];
      scored.forEach(function (m) {
        lines.forEach(function (line) {
          var mark = line.markKey ? methods[m][line.markKey] : undefined;
          series.push({ method: m, x: thresholds, y: methods[m].curves[line.key], dashed: line.dashed, mark: mark });
        });
      });
      charts.appendChild(chart({
        id: id, title: title, xLabel: "threshold level", yLabel: yLabel,
        xMax: 255, xTicks: levelTicks, xFormat: function (x) { return String(x); },
        series: series,
        // every method's values at the level under the pointer
        describe: function (x) {
          var t = Math.min(255, Math.max(0, Math.round(x)));
          var points = [];
          var html = "<div>threshold " + t + "</div>";
          scored.forEach(function (m) {
            var texts = lines.map(function (line) {
              var value = methods[m].curves[line.key][t];
              points.push({ method: m, x: t, y: value });
              return (line.label ? line.label + " " : "") + "<span class=\"value\" data-method=\"" + m + "\" data-curve=\"" + line.key + "\">" + fixed(value, 4) + "</span>";
            });
            html += tipLine(m, texts.join(", "));
          });
          return { guideX: t, points: points, html: html };
        }
      }));
    };
    byLevel("chart-f", "F against threshold (F-avg solid, PR-avg dashed)", "F",
      [{ key: "fF", label: "F-avg", markKey: "maxFFAt" }, { key: "fPr", label: "PR-avg", dashed: true }]);
    byLevel("chart-e", "E against threshold", "E", [{ key: "e", label: "", markKey: "maxEAt" }]);
  }

  // ---- photos ----
  var rows = [];
  function photosHead() { return $("photos").firstElementChild; }
  function photosBody() { return $("photos").lastElementChild; }
  var state = { key: "name", figure: 0, descending: false, a: 0, b: methods.length > 1 ? 1 : 0 };

  function thumbnail(url, missingText) {
    return url ? "<img loading=\"lazy\" decoding=\"async\" alt=\"\" src=\"" + escapeHtml(url) + "\">"
      : "<div class=\"missing\">" + escapeHtml(missingText) + "</div>";
  }

  function buildPhotos() {
    // rows of a grid rather than a table: the browser then lays out and paints only the rows in
    // view, so a thousand rows sort at once
    var head = "<div role=\"columnheader\">photo</div><div role=\"columnheader\">mask</div>";
    methods.forEach(function (method, m) { head += "<div role=\"columnheader\">" + swatch(m) + escapeHtml(method.name) + "</div>"; });
    $("photos").style.setProperty("--methods", methods.length);
    photosHead().innerHTML = head + "<div class=\"diff\" role=\"columnheader\" hidden>difference</div>";
    var html = [];
    photos.forEach(function (photo, i) {
      var row = "<div class=\"row\" role=\"row\" data-index=\"" + i + "\" data-name=\"" + escapeHtml(photo.name) + "\"><div role=\"cell\">" +
        thumbnail(photo.photo, "no photo") + "<div class=\"name\">" + escapeHtml(photo.name) + "</div></div><div role=\"cell\">" +
        thumbnail(photo.mask, "no mask") + "</div>";
      photo.maps.forEach(function (map, m) {
        row += "<div role=\"cell\" data-method=\"" + m + "\"><div class=\"map\">" + thumbnail(map.thumb, map.status);
        if (map.f) {
          row += "<div class=\"figs\">";
          map.f.forEach(function (value, k) {
            row += "<span class=\"f" + k + "\"><b>" + escapeHtml(photoFigures[k].label) + "</b>" + fixed(value, 3) + "</span>";
          });
          row += "</div>";
        }
        row += "</div></div>";
      });
      html.push(row + "<div class=\"diff\" role=\"cell\" hidden></div></div>");
    });
    var body = photosBody();
    body.innerHTML = html.join("");
    rows = Array.prototype.slice.call(body.children);

    var keySelect = $("sort-key");
    keySelect.innerHTML = "<option value=\"name\">name</option>" + methods.map(function (method, m) {
      return "<option value=\"" + m + "\">" + escapeHtml(method.name) + "</option>";
    }).join("") + (methods.length > 1 ? "<option value=\"diff\">difference of two methods</option>" : "");
    var methodOptions = methods.map(function (method, m) { return "<option value=\"" + m + "\">" + escapeHtml(method.name) + "</option>"; }).join("");
    $("diff-a").innerHTML = methodOptions;
    $("diff-b").innerHTML = methodOptions;
    $("diff-a").value = String(state.a);
    $("diff-b").value = String(state.b);
    $("viewer-method").innerHTML = methodOptions;
    $("sort-figure").innerHTML = photoFigures.map(function (figure, k) {
      return "<option value=\"" + k + "\">" + escapeHtml(figure.label) + "</option>";
    }).join("");

    // a new key or figure starts with its best photos first (names from A)
    var naturalOrder = function () {
      state.descending = state.key === "name" ? false : state.key === "diff" ? true : !photoFigures[state.figure].lowerIsBetter;
    };
    keySelect.addEventListener("change", function () { state.key = keySelect.value; naturalOrder(); sortPhotos(); });
    $("sort-figure").addEventListener("change", function () { state.figure = +$("sort-figure").value; naturalOrder(); sortPhotos(); });
    $("diff-a").addEventListener("change", function () { state.a = +$("diff-a").value; sortPhotos(); });
    $("diff-b").addEventListener("change", function () { state.b = +$("diff-b").value; sortPhotos(); });
    $("sort-dir").addEventListener("click", function () { state.descending = !state.descending; sortPhotos(); });
    $("filter").addEventListener("input", filterPhotos);
    body.addEventListener("click", function (event) {
      var row = event.target.closest(".row");
      if (!row) return;
      var cell = event.target.closest("[data-method]");
      openViewer(+row.getAttribute("data-index"), cell ? +cell.getAttribute("data-method") : viewing ? viewing.method : 0);
    });
    sortPhotos();
    filterPhotos();
  }

  function photoKey(i) {
    var maps = photos[i].maps;
    if (state.key === "name") return i;  // the tool's order of the names
    if (state.key === "diff") {
      var a = maps[state.a].f, b = maps[state.b].f;
      return a && b ? a[state.figure] - b[state.figure] : null;
    }
    var f = maps[+state.key].f;
    return f ? f[state.figure] : null;
  }

  function sortPhotos() {
    var diff = state.key === "diff";
    $("diff-pick").hidden = !diff;
    $("photos").className = state.key === "name" ? "" : "fig-" + state.figure;
    $("sort-dir").textContent = state.descending ? "descending \u25BC" : "ascending \u25B2";
    var order = sortIndices(photos.length, photoKey, state.descending);
    var fragment = document.createDocumentFragment();
    order.forEach(function (i) { fragment.appendChild(rows[i]); });
    photosBody().appendChild(fragment);
    Array.prototype.forEach.call(document.querySelectorAll("#photos .diff"), function (cell) { cell.hidden = !diff; });
    if (diff) {
      rows.forEach(function (row, i) {
        var value = photoKey(i);
        row.lastChild.textContent = value === null ? "not scored" : (value > 0 ? "+" : "") + value.toFixed(3);
      });
    }
  }

  function filterPhotos() {
    var needle = $("filter").value.trim().toLowerCase();
    var shown = 0;
    rows.forEach(function (row, i) {
      var match = !needle || photos[i].name.toLowerCase().indexOf(needle) >= 0;
      row.hidden = !match;
      if (match) ++shown;
    });
    $("photo-count").textContent = shown + " of " + photos.length + " photos";
  }

  // ---- full-size view ----
  var viewing = null;

  // src, falling back to the thumbnail when the file is no longer where it was scored
  function showImage(img, caption, src, thumb, text) {
    img.onerror = function () {
      img.onerror = null;
      if (thumb && img.getAttribute("src") !== thumb) {
        img.src = thumb;
        caption.textContent = text + " (thumbnail: the full-size file was not found)";
      }
    };
    caption.textContent = text;
    if (src || thumb) img.src = src || thumb; else img.removeAttribute("src");
    img.hidden = !(src || thumb);
  }

  function setOutline(svgId, photo) {
    var svg = $(svgId);
    // the outline is in half pixels through the centres of the doubled mask's boundary pixels
    if (photo.size) svg.setAttribute("viewBox", "-0.5 -0.5 " + 2 * photo.size[0] + " " + 2 * photo.size[1]);
    svg.firstElementChild.setAttribute("d", photo.outline || "");
    svg.style.display = $("viewer-outline").checked && photo.outline ? "" : "none";
  }

  function renderViewer() {
    var photo = photos[viewing.photo];
    var m = viewing.method;
    var map = photo.maps[m];
    $("viewer-name").textContent = photo.name;
    $("viewer-method").value = String(m);
    showImage($("viewer-photo"), $("viewer-photo-caption"), photo.photoFull || photo.maskFull,
      photo.photo || photo.mask, photo.photoFull ? "photo" : photo.maskFull ? "mask (no photo)" : "no photo");
    showImage($("viewer-map"), $("viewer-map-caption"), map.full, map.thumb,
      methods[m].name + (map.f ? ": map file (the figures stretch it to its own range)" : ": " + map.status));
    setOutline("viewer-photo-outline", photo);
    setOutline("viewer-map-outline", photo);
    var table = "<tr><th>method</th>" + photoFigures.map(function (figure) { return "<th>" + escapeHtml(figure.label) + "</th>"; }).join("") + "</tr>";
    photo.maps.forEach(function (entry, k) {
      table += "<tr data-method=\"" + k + "\"" + (k === m ? " class=\"current\"" : "") + "><td>" + swatch(k) + escapeHtml(methods[k].name) + "</td>" +
        (entry.f ? entry.f.map(function (value) { return "<td>" + fixed(value, 4) + "</td>"; }).join("")
          : "<td colspan=\"" + photoFigures.length + "\">" + escapeHtml(entry.status) + "</td>") + "</tr>";
    });
    $("viewer-figures").innerHTML = table;
  }

  function openViewer(i, m) {
    viewing = { photo: i, method: m };
    $("viewer").hidden = false;
    renderViewer();
  }

  // the next photo in the order shown, skipping those the filter hides
  function stepViewer(step) {
    var visible = Array.prototype.filter.call(photosBody().children, function (row) { return !row.hidden; });
    var at = visible.findIndex(function (row) { return +row.getAttribute("data-index") === viewing.photo; });
    var next = visible[at + step];
    if (next) { viewing.photo = +next.getAttribute("data-index"); renderViewer(); }
  }

  function buildViewer() {
    $("viewer-close").addEventListener("click", function () { $("viewer").hidden = true; });
    $("viewer-prev").addEventListener("click", function () { stepViewer(-1); });
    $("viewer-next").addEventListener("click", function () { stepViewer(1); });
    $("viewer-method").addEventListener("change", function () { viewing.method = +$("viewer-method").value; renderViewer(); });
    $("viewer-outline").addEventListener("change", renderViewer);
    $("viewer-figures").addEventListener("click", function (event) {
      var row = event.target.closest("tr[data-method]");
      if (row) { viewing.method = +row.getAttribute("data-method"); renderViewer(); }
    });
    document.addEventListener("keydown", function (event) {
      if ($("viewer").hidden) return;
      if (event.key === "Escape") $("viewer").hidden = true;
      if (event.key === "ArrowLeft") stepViewer(-1);
      if (event.key === "ArrowRight") stepViewer(1);
    });
  }

  $("title").textContent = data.title;
  buildSummary();
  buildCurves();
  buildPhotos();
  buildViewer();
  document.documentElement.setAttribute("data-ready", "1");
})();
