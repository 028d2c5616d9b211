#!/usr/bin/env python3
"""The fleet report of one run of the kovrin playbooks.

Reads RUN/run.json (each host's record, written by the role) and the JSON Lines that
kovrin-cli wrote on each host and the role fetched into RUN/hosts/, and writes
RUN/fleet-report.json (everything, for programs) and RUN/fleet-report.html (one page
for people: no script, nothing loaded from elsewhere, bars drawn in inline SVG).

Every name in the report comes from the hosts, page names from other people's web
sites: all of it is escaped, in the HTML and in the SVG alike.

    usage: fleet_report.py [--page-limit N] [--records-from-stdin] RUN
           fleet_report.py --fail-on infected|errors|never RUN

--records-from-stdin: the records come as base64 JSON on standard input (from the
role), and are kept as RUN/run.json first.
--fail-on: reads RUN/fleet-report.json and exits 1, naming each host and what it
found, when the fleet found what the word names (the role's kovrin_fail_on); a host
that could not be handled counts for every word but never.
"""

import argparse
import base64
import html
import json
import os
import sys
import tempfile

# What a host's bar and its order count, by command, and the segments of its bar:
# (label, colour, how many from the summary).
ORDER_KEY = {"scan": "infected", "repair": "infected", "undo": "records"}
SEGMENTS = {
    "scan": [
        ("infected: the rules cut it", "#c62828", lambda s: s.get("infected", 0) - s.get("new_variants", 0)),
        ("new variant: no rule cuts it", "#ef6c00", lambda s: s.get("new_variants", 0)),
    ],
    "repair": [
        ("repaired", "#2e7d32", lambda s: s.get("repaired", 0)),
        ("left infected", "#c62828", lambda s: s.get("infected", 0) - s.get("repaired", 0)),
    ],
    "undo": [
        ("restored", "#2e7d32", lambda s: s.get("restored", 0)),
        ("intact", "#9e9e9e", lambda s: s.get("intact", 0)),
        ("changed since", "#ef6c00", lambda s: s.get("changed_since", 0)),
    ],
}
# The summary's counts shown as columns, by command.
COLUMNS = {
    "scan": ["files", "infected", "new_variants", "errors"],
    "repair": ["files", "infected", "repaired", "new_variants", "marker_remains", "errors"],
    "undo": ["records", "restored", "intact", "changed_since", "errors"],
    "watch": [],
}
HEADINGS = {
    "files": "pages searched",
    "left_infected": "left infected",
    "infected": "infected",
    "repaired": "repaired",
    "new_variants": "new variants",
    "marker_remains": "marker remains",
    "errors": "errors",
    "records": "records",
    "restored": "restored",
    "intact": "intact",
    "changed_since": "changed since",
    "bytes": "bytes read",
}
# Counts that need a look when they are not 0: shown in red. Infected pages a scan
# found, or a repair left (new variants, marker remains), are what the run is for.
BAD_COUNTS = ("errors", "changed_since", "marker_remains", "new_variants", "left_infected")
# The singular of the headings and states that count hosts or pages.
SINGULAR = {
    "hosts": "host",
    "pages searched": "page searched",
    "new variants": "new variant",
    "marker remains": "marker remains",
    "errors": "error",
    "records": "record",
}
STATE_TEXT = {
    "ok": "done",
    "failed": "failed",
    "unreachable": "unreachable",
    "lost": "lost",
    "not_run": "not run",
}
BAR_WIDTH = 240
# Why a folder was not searched, from kovrin-cli's "skipped" lines, and what takes it in.
SKIP_REASONS = {
    "link": "a link, not followed (kovrin_follow_links follows it; or name the folder it leads to among kovrin_paths)",
    "untrusted_link": "a link that another user could have placed, or whose way another user could change: not "
                      "followed by a repair (name the folder it leads to among kovrin_paths to search it)",
    "searched_already": "reached again through a link: searched once",
    "period": "named with a period (--hidden walks it)",
    "other_file_system": "on another file system (left out by --one-file-system)",
    "excluded": "excluded (--exclude)",
}


def plural(count, many, one=None):
    """ "1 host", "2 hosts": the count with its noun."""
    return "%d %s" % (count, many if count != 1 else (one or SINGULAR.get(many) or many.rstrip("s")))


def size_text(count):
    """A number of bytes in units: 10901240 as "10.4 MB" (1 MB = 1,000,000 bytes)."""
    value = float(count)
    for unit in ("bytes", "kB", "MB", "GB", "TB"):
        if value < 1000 or unit == "TB":
            return "%d bytes" % count if unit == "bytes" else "%.1f %s" % (value, unit)
        value /= 1000
    return "%d bytes" % count


def path_text(path):
    """A path object of kovrin-cli's JSON as text: control characters and bytes that
    are not UTF-8 as \\xNN, as the console's human lines show them."""
    if not isinstance(path, dict):
        return str(path)
    if "text" in path:
        raw = path["text"].encode("utf-8", "surrogatepass")
    else:
        try:
            raw = base64.b64decode(path.get("bytes", ""), validate=True)
        except ValueError:
            return "(a name that is not valid base64)"
    out = []
    text = raw.decode("utf-8", "surrogateescape")
    for ch in text:
        code = ord(ch)
        if 0xDC80 <= code <= 0xDCFF:
            out.append("\\x%02X" % (code - 0xDC00))
        elif code < 0x20 or code == 0x7F:
            out.append("\\x%02X" % code)
        else:
            out.append(ch)
    return "".join(out)


def read_lines(file_name):
    """The objects of a JSON Lines file, and the problems met reading it."""
    objects, problems = [], []
    try:
        with open(file_name, "rb") as stream:
            for number, line in enumerate(stream, 1):
                if not line.strip():
                    continue
                try:
                    value = json.loads(line)
                except ValueError as error:
                    problems.append("line %d is not JSON: %s" % (number, error))
                    continue
                if isinstance(value, dict):
                    objects.append(value)
                else:
                    problems.append("line %d is not a JSON object" % number)
    except OSError as error:
        problems.append("cannot be read: %s" % (error.strerror or error))
    return objects, problems


def add_counts(total, summary):
    """Adds a summary's counts to total; a flag (undo's "damaged") is set when any is."""
    for key, value in summary.items():
        if isinstance(value, bool):
            total[key] = total.get(key, False) or value
        elif isinstance(value, (int, float)) and key != "seconds":
            total[key] = total.get(key, 0) + value


# The role runs kovrin-cli as: sh -c WRAPPER kovrin-fleet FOLDER OUTPUT MAKE PROGRAM ARGS...
WRAPPER_ARGS = 7
WRAPPER_OUTPUT = 5


def failure_reason(failure):
    """Why a task failed: the wrapper's own line when it said one, else the message."""
    said = [line[len("kovrin-fleet: "):] for line in failure.get("stderr") or [] if line.startswith("kovrin-fleet: ")]
    return "%s: %s" % (failure.get("task", "a task"), said[-1] if said else failure.get("msg") or "failed")


def read_run(run_dir, raw, fetched):
    """One kovrin-cli run as the host reported it (its folder and summary line), and
    the name of its fetched output on the controller."""
    cmd, lines = raw.get("cmd") or [], raw.get("stdout_lines") or []
    run = {"argv": cmd[WRAPPER_ARGS:], "folder": lines[0] if lines else None, "exit_code": raw.get("rc"),
           "summary": {}, "output": None, "host_output": None, "stderr": raw.get("stderr_lines") or []}
    if raw.get("journal"):
        run["journal"] = raw["journal"]
    if raw.get("rc") in (0, 1, 2) and len(lines) >= 2:
        try:
            run["summary"] = json.loads(lines[-1])
        except ValueError:
            pass
    if len(cmd) > WRAPPER_OUTPUT:
        name = cmd[WRAPPER_OUTPUT]
        if run["folder"]:
            run["host_output"] = run["folder"].rstrip("/") + "/" + name
        for path in fetched:
            if os.path.basename(path) == name:
                run["output"] = os.path.relpath(path, run_dir)
    return run


def host_entry(run_dir, data, run_info):
    """One host of the report, from what it registered and its fetched output."""
    command = run_info.get("command")
    entry = {"name": data["name"], "state": "not_run", "reason": None, "summary": {}, "runs": [],
             "pages": [], "folders": [], "skipped": [], "journal_problems": [], "other": [], "journals": []}
    contact = data.get("contact")
    if contact is None:
        entry["reason"] = ("no result: the host is in a later batch, or the run stopped before "
                           "its batch (max_fail_percentage, or an error on the controller)")
        return entry
    if contact.get("unreachable"):
        entry["state"] = "unreachable"
        entry["reason"] = (contact.get("msg") or "unreachable").strip()
        return entry
    version = (data.get("installed") or contact.get("version") or [""])[0]
    entry["version"] = version.split(" ")[-1] if version else None
    if data.get("installed"):
        entry["installed"] = True
    entry["runs"] = [read_run(run_dir, raw, data.get("fetched") or []) for raw in data.get("runs") or []]
    for run in entry["runs"]:
        add_counts(entry["summary"], run["summary"])
        journal = run["summary"].get("journal") if run["summary"].get("command") == "repair" else None
        if journal:
            entry["journals"].append({"path": journal, "folder": run["folder"]})
    watch = data.get("watch")
    if watch:
        systemd = {unit["unit"]: unit for unit in watch.get("units") or []}
        entry["units"] = []
        for path, escaped in zip(watch.get("paths") or [], watch.get("escaped") or []):
            unit = {"path": path, "unit": "kovrin-watch@%s.service" % escaped}
            unit.update({k: v for k, v in systemd.get(unit["unit"], {}).items() if k != "unit"})
            entry["units"].append(unit)

    if data.get("failure"):
        entry["state"] = "failed"
        entry["reason"] = failure_reason(data["failure"])
        return entry
    if command == "watch" and not watch or command in ("scan", "repair") and not entry["runs"]:
        entry["state"] = "lost"
        entry["reason"] = "no result: the host dropped out of the run (unreachable, or stopped) after the first contact"
        return entry
    entry["state"] = "ok"
    if command == "undo" and not entry["runs"]:
        entry["note"] = "nothing to undo: run %s left no journal on this host" % run_info.get("undoes")
    for run in entry["runs"]:
        problems = []
        if not run["output"]:
            problems.append("was not fetched")
        else:
            objects, problems = read_lines(os.path.join(run_dir, run["output"]))
            if not problems and (not objects or objects[-1].get("type") != "summary"):
                problems.append("does not end in a summary line")
            elif not problems and objects[-1] != run["summary"]:
                problems.append("ends in another summary line than the host printed")
        if problems:
            entry["state"] = "failed"
            entry["reason"] = "the JSON output of %s %s" % (" ".join(run["argv"][:2]), "; ".join(problems))
            return entry
        for obj in objects[:-1]:
            kind = obj.get("type")
            item = {key: value for key, value in obj.items() if key != "type"}
            if kind == "page":
                entry["pages"].append(item)
            elif kind == "folder":
                entry["folders"].append(item)
            elif kind == "skipped":
                entry["skipped"].append(item)
            elif kind == "journal":
                entry["journal_problems"].append(item)
            else:
                entry["other"].append(obj)
    return entry


def build_report(run_dir):
    with open(os.path.join(run_dir, "run.json"), encoding="utf-8") as stream:
        run_file = json.load(stream)
    run = run_file["run"]
    command = run.get("command", "scan")
    hosts = [host_entry(run_dir, h, run) for h in run_file["hosts"]]
    key = ORDER_KEY.get(command)
    # Hosts with the most infected pages first; hosts without a result after those with
    # one, each in inventory order (sorted() keeps it for equal keys).
    hosts = sorted(hosts, key=lambda h: (h["state"] != "ok", -(h["summary"].get(key, 0) if key else 0)))
    totals = {"hosts": len(hosts)}
    for state in STATE_TEXT:
        totals["hosts_" + state] = sum(1 for h in hosts if h["state"] == state)
    counts = {}
    for host in hosts:
        if host["state"] == "ok":
            add_counts(counts, host["summary"])
    totals.update(counts)
    if command in ("scan", "repair"):
        totals["left_infected"] = sum(left_infected(command, h["summary"]) for h in hosts if h["state"] == "ok")
    totals["skipped"] = sum(len(h["skipped"]) for h in hosts)
    return {"run": run, "totals": totals, "hosts": hosts, "attention": attention(command, hosts)}


def left_infected(command, summary):
    """Pages that hold the worm after the run: all a scan found, what a repair did not cut."""
    if command == "repair":
        return max(summary.get("infected", 0) - summary.get("repaired", 0), 0)
    return summary.get("infected", 0)


def attention(command, hosts):
    """What needs a look, host by host, most urgent first: hosts that could not be
    handled, pages left infected, new variants, errors, pages changed since a repair,
    folders not searched. Each item: the host, its kind, a count (or None) and the text."""
    items = []
    for host in hosts:
        name, summary = host["name"], host["summary"]
        if host["state"] != "ok":
            items.append({"host": name, "kind": host["state"], "count": None,
                          "text": "%s: %s" % (STATE_TEXT.get(host["state"], host["state"]), host["reason"] or "")})
            continue
        if command in ("scan", "repair"):
            # One item for the pages that hold the worm after the run, naming the new
            # variants among them, which no rule cuts.
            left = left_infected(command, summary)
            if left:
                parts = []
                if summary.get("new_variants"):
                    parts.append("%s: no rule cuts %s" % (plural(summary["new_variants"], "new variants"),
                                                         "it" if summary["new_variants"] == 1 else "them"))
                if command == "repair" and summary.get("marker_remains"):
                    parts.append("%s: the cut leaves the marker" % plural(summary["marker_remains"], "marker remains"))
                items.append({"host": name, "kind": "left_infected", "count": left,
                              "text": "%s %s%s" % (plural(left, "pages"),
                                                   "left infected" if command == "repair" else "infected",
                                                   " (%s)" % "; ".join(parts) if parts else "")})
        if command == "undo" and summary.get("changed_since"):
            items.append({"host": name, "kind": "changed_since", "count": summary["changed_since"],
                          "text": "%s changed since the repair, left alone" % plural(summary["changed_since"], "pages")})
        errors = summary.get("errors", 0)
        if errors:
            items.append({"host": name, "kind": "errors", "count": errors, "text": plural(errors, "errors")})
        # A folder reached again through a link was searched, under its first path.
        unsearched = [f for f in host["skipped"] if f.get("reason") != "searched_already"]
        if unsearched:
            items.append({"host": name, "kind": "skipped", "count": len(unsearched),
                          "text": "%s not searched" % plural(len(unsearched), "folders")})
    order = ["failed", "unreachable", "lost", "not_run", "left_infected", "errors", "changed_since", "skipped"]
    return sorted(items, key=lambda item: order.index(item["kind"]) if item["kind"] in order else len(order))


# What each kovrin_fail_on word fails a run for.
FAIL_ON = {
    "infected": ("failed", "unreachable", "lost", "left_infected", "changed_since", "errors"),
    "errors": ("failed", "unreachable", "lost", "errors"),
    "never": (),
}


def verdict(report, fail_on):
    """The items of the report's attention list that fail_on fails the run for."""
    return [item for item in report.get("attention", []) if item["kind"] in FAIL_ON[fail_on]]


# ---- HTML ---------------------------------------------------------------------

def esc(value):
    return html.escape(str(value), quote=True)


STYLE = """
body { font: 14px/1.45 system-ui, sans-serif; color: #212121; margin: 24px 32px; }
h1 { font-size: 22px; margin: 0 0 4px; }
h2 { font-size: 17px; margin: 28px 0 8px; }
h3 { font-size: 15px; margin: 22px 0 6px; word-break: break-all; }
.run { color: #555; margin: 0 0 16px; }
.totals { display: flex; flex-wrap: wrap; gap: 10px; margin: 0 0 8px; }
.total { border: 1px solid #ddd; border-radius: 4px; padding: 6px 12px; min-width: 90px; }
.total b { display: block; font-size: 20px; }
.total span { color: #555; font-size: 12px; }
.bad b, td.bad { color: #c62828; font-weight: 600; }
table { border-collapse: collapse; margin: 4px 0 8px; }
th, td { text-align: left; padding: 3px 10px 3px 0; vertical-align: top; border-bottom: 1px solid #eee; }
th { font-weight: 600; font-size: 12px; color: #555; border-bottom: 1px solid #ccc; }
td.n, th.n { text-align: right; }
td.path { word-break: break-all; max-width: 720px; font-family: ui-monospace, monospace; font-size: 12px; }
.state-failed, .state-unreachable, .state-lost, .state-not_run { color: #c62828; font-weight: 600; }
.reason { color: #c62828; }
.legend { color: #555; font-size: 12px; margin: 0 0 4px; }
.legend svg { vertical-align: -1px; margin: 0 4px 0 12px; }
.note { color: #555; font-size: 12px; }
code { font-family: ui-monospace, monospace; font-size: 12px; word-break: break-all; }
.status-error, .status-changed_since, .status-marker_remains, .status-new_variant { color: #c62828; }
.attention { border: 2px solid #c62828; border-radius: 4px; padding: 4px 16px; margin: 8px 0 16px; }
.attention h2 { margin: 8px 0 4px; color: #c62828; }
.attention ul { margin: 4px 0 8px; padding-left: 20px; }
.all-clear { border: 2px solid #2e7d32; border-radius: 4px; padding: 8px 16px; margin: 8px 0 16px; color: #2e7d32; }
.skipped { color: #555; }
"""


def bar_svg(command, summary, scale, label):
    parts = []
    x = 0.0
    for name, colour, count in SEGMENTS.get(command, []):
        value = max(count(summary), 0)
        if value <= 0 or scale <= 0:
            continue
        width = max(BAR_WIDTH * value / scale, 1.5)
        parts.append('<rect x="%.1f" y="1" width="%.1f" height="12" fill="%s"><title>%s: %d %s</title></rect>'
                     % (x, width, colour, esc(label), value, esc(name)))
        x += width
    return ('<svg width="%d" height="14" role="img" aria-label="%s">'
            '<rect x="0" y="1" width="%d" height="12" fill="#f2f2f2"/>%s</svg>'
            % (BAR_WIDTH, esc(label), BAR_WIDTH, "".join(parts)))


def legend_html(command):
    items = []
    for name, colour, _ in SEGMENTS.get(command, []):
        items.append('<svg width="10" height="10">'
                     '<rect width="10" height="10" fill="%s"/></svg>%s' % (colour, esc(name)))
    return '<p class="legend">%s</p>' % "".join(items) if items else ""


def page_rows(command, pages, limit):
    rows = []
    for page in pages[:limit]:
        error = page.get("error")
        detail = []
        if command == "undo":
            detail = ["record %s" % page.get("record", "?")]
            if "found_length" in page:
                detail.append("found %s bytes" % page["found_length"])
        elif "rule" in page:
            detail = ["%s rule" % str(page["rule"]).replace("_", " ")]
        if error:
            detail.append("error %s: %s" % (error.get("code", "?"), error.get("message", "")))
        cells = [
            '<td class="path">%s</td>' % esc(path_text(page.get("path"))),
            '<td class="status-%s">%s</td>' % (esc(page.get("status", "")), esc(page.get("status", ""))),
        ]
        if command == "undo":
            cells += ['<td class="n">%s</td>' % esc(page.get("length", "")),
                      '<td class="n">%s</td>' % esc(page.get("cut_offset", "")),
                      '<td class="n">%s</td>' % esc(page.get("removed_bytes", ""))]
        else:
            cells += ['<td class="n">%s</td>' % esc(page.get("marker_offset", "")),
                      '<td class="n">%s</td>' % esc(page.get("cut_offset", "")),
                      '<td class="n">%s</td>' % esc(page.get("removed_bytes", ""))]
        cells.append("<td>%s</td>" % esc("; ".join(detail)))
        rows.append("<tr>%s</tr>" % "".join(cells))
    return rows


def journal_text(journal):
    path = path_text(journal.get("path"))
    if path.startswith("/") or not journal.get("folder"):
        return path
    return journal["folder"].rstrip("/") + "/" + path


def host_section(command, index, host, limit):
    out = ['<section id="host-%d">' % index, "<h3>%s</h3>" % esc(host["name"])]
    if host["state"] != "ok":
        out.append('<p class="reason"><span class="state-%s">%s</span>: %s</p>'
                   % (esc(host["state"]), esc(STATE_TEXT.get(host["state"], host["state"])), esc(host["reason"] or "")))
    if host.get("note"):
        out.append('<p class="note">%s</p>' % esc(host["note"]))
    for run in host["runs"]:
        argv = run.get("argv") or []
        out.append('<p class="note">exit code %s · <code>%s</code> · in <code>%s</code></p>'
                   % (esc(run.get("exit_code", "?")), esc(" ".join(str(a) for a in argv)), esc(run.get("folder") or "")))
    for journal in host["journals"]:
        out.append('<p class="note">journal <code>%s</code></p>' % esc(journal_text(journal)))
    for problem in host["journal_problems"]:
        out.append('<p class="reason">journal %s: %s (%s)</p>'
                   % (esc(path_text(problem.get("path"))), esc(problem.get("status", "")), esc(problem.get("message", ""))))
    for folder in host["folders"]:
        error = folder.get("error") or {}
        out.append('<p class="reason">folder not searched: <code>%s</code> (error %s: %s)</p>'
                   % (esc(path_text(folder.get("path"))), esc(error.get("code", "?")), esc(error.get("message", ""))))
    for folder in host["skipped"]:
        reason = folder.get("reason", "")
        target = (" &rarr; <code>%s</code>" % esc(path_text(folder["target"]))) if folder.get("target") else ""
        if folder.get("searched_as"):
            target = " (searched as <code>%s</code>)" % esc(path_text(folder["searched_as"]))
        out.append('<p class="skipped">folder skipped: <code>%s</code>%s, %s</p>'
                   % (esc(path_text(folder.get("path"))), target, esc(SKIP_REASONS.get(reason, reason))))
    for unit in host.get("units", []):
        state = []
        if unit.get("enabled") is not None:
            state.append("enabled" if unit["enabled"] else "disabled")
        if unit.get("active"):
            state.append(unit["active"])
        if unit.get("changed"):
            state.append("changed")
        out.append('<p class="note">unit <code>%s</code> for <code>%s</code>%s</p>'
                   % (esc(unit.get("unit", "")), esc(unit.get("path", "")), esc(" · " + ", ".join(state) if state else "")))
    pages = host["pages"]
    if pages:
        offsets = (["length", "cut at", "removed"] if command == "undo" else ["marker at", "cut at", "removed"])
        out.append("<table><thead><tr><th>page</th><th>status</th>%s<th></th></tr></thead><tbody>"
                   % "".join('<th class="n">%s</th>' % o for o in offsets))
        out.extend(page_rows(command, pages, limit))
        out.append("</tbody></table>")
        if len(pages) > limit:
            out.append('<p class="note">and %s: see fleet-report.json</p>' % esc(plural(len(pages) - limit, "more pages", "more page")))
    elif host["state"] == "ok" and command in ("scan", "repair", "undo"):
        out.append('<p class="note">no page to list</p>')
    out.append("</section>")
    return out


def attention_html(report):
    """The list at the top: what needs a look, or that nothing does."""
    items = report.get("attention", [])
    if not items:
        command = report["run"].get("command", "scan")
        if command == "watch":
            return []
        return ['<p class="all-clear">Nothing needs attention: every host was handled%s.</p>'
                % ("" if command == "undo" else ", no page is left infected, and no page or folder gave an error")]
    hosts = {host["name"]: index for index, host in enumerate(report["hosts"], 1)}
    out = ['<div class="attention"><h2>Needs attention</h2><ul>']
    for item in items:
        out.append('<li><a href="#host-%d">%s</a>: %s</li>' % (hosts.get(item["host"], 0), esc(item["host"]), esc(item["text"])))
    out.append("</ul></div>")
    return out


def render_html(report, limit):
    run, totals, hosts = report["run"], report["totals"], report["hosts"]
    command = run.get("command", "scan")
    title = "KOVRIN fleet report: %s" % command
    checked = " (check mode: nothing was changed)" if run.get("check_mode") else ""
    undoes = " of run %s" % run["undoes"] if run.get("undoes") else ""
    out = ["<!DOCTYPE html>", '<html lang="en"><head><meta charset="utf-8">',
           "<title>%s</title>" % esc(title + " " + run.get("id", "")),
           "<style>%s</style></head><body>" % STYLE,
           "<h1>%s%s</h1>" % (esc(title), esc(checked)),
           '<p class="run">run <code>%s</code>%s · started %s · kovrin-cli %s</p>'
           % (esc(run.get("id", "")), esc(undoes), esc(run.get("started", "")), esc(run.get("version", "")))]

    out.extend(attention_html(report))

    def label(heading, value):
        return heading if value != 1 else SINGULAR.get(heading, heading)

    boxes = [(label("hosts", totals["hosts"]), totals["hosts"], False)]
    for state in ("ok", "failed", "unreachable", "lost", "not_run"):
        if state == "ok" or totals.get("hosts_" + state):
            value = totals["hosts_" + state]
            boxes.append(("%s %s" % (label("hosts", value), STATE_TEXT[state]), value, state != "ok"))
    columns = COLUMNS.get(command, []) + (["left_infected"] if command == "repair" else [])
    for key in columns:
        value = totals.get(key, 0)
        bad = value > 0 and (key in BAD_COUNTS or key == "infected" and command == "scan")
        boxes.append((label(HEADINGS[key], value), value, bad))
    if command in ("scan", "repair"):
        boxes.append(("read", size_text(totals.get("bytes", 0)), False))
    out.append('<div class="totals">%s</div>' % "".join(
        '<div class="total%s"><b>%s</b><span>%s</span></div>' % (" bad" if bad else "", esc(value), esc(name))
        for name, value, bad in boxes))

    out.append("<h2>Hosts</h2>")
    out.append(legend_html(command))
    key = ORDER_KEY.get(command)
    scale = max([h["summary"].get(key, 0) for h in hosts if h["state"] == "ok"] + [0]) if key else 0
    columns = COLUMNS.get(command, [])
    out.append("<table><thead><tr><th>host</th><th>state</th>%s%s</tr></thead><tbody>"
               % ("".join('<th class="n">%s</th>' % esc(HEADINGS[c]) for c in columns),
                  "<th></th>" if key else ""))
    for index, host in enumerate(hosts, 1):
        cells = ['<td><a href="#host-%d">%s</a></td>' % (index, esc(host["name"])),
                 '<td class="state-%s">%s</td>' % (esc(host["state"]), esc(STATE_TEXT.get(host["state"], host["state"])))]
        if host["state"] == "ok":
            cells += ['<td class="n%s">%s</td>' % (" bad" if host["summary"].get(c, 0) and
                                                   (c in BAD_COUNTS or c == "infected" and command == "scan") else "",
                                                   esc(host["summary"].get(c, 0))) for c in columns]
            if key:
                cells.append("<td>%s</td>" % bar_svg(command, host["summary"], scale,
                                                     "%s: %d %s" % (host["name"], host["summary"].get(key, 0), key)))
        else:
            cells.append('<td class="reason" colspan="%d">%s</td>' % (len(columns) + (1 if key else 0), esc(host["reason"] or "")))
        out.append("<tr>%s</tr>" % "".join(cells))
    out.append("</tbody></table>")

    out.append("<h2>%s</h2>" % ("Units by host" if command == "watch" else "Pages by host"))
    for index, host in enumerate(hosts, 1):
        out.extend(host_section(command, index, host, limit))
    out.append('<p class="note">Made by fleet_report.py from the JSON Lines of each host; '
               "fleet-report.json beside this page holds all of it.</p>")
    out.append("</body></html>")
    return "\n".join(out) + "\n"


def write_atomically(file_name, text):
    folder = os.path.dirname(os.path.abspath(file_name))
    handle, temporary = tempfile.mkstemp(dir=folder, prefix=".fleet-report.")
    try:
        with os.fdopen(handle, "w", encoding="utf-8") as stream:
            stream.write(text)
        os.chmod(temporary, 0o644)
        os.replace(temporary, file_name)
    except BaseException:
        os.unlink(temporary)
        raise


def main(argv):
    parser = argparse.ArgumentParser(description="Write the fleet report of a run of the kovrin playbooks.")
    parser.add_argument("--page-limit", type=int, default=2000,
                        help="pages of each host listed in the HTML report (the JSON holds all)")
    parser.add_argument("run_dir", metavar="RUN")
    parser.add_argument("--records-from-stdin", action="store_true",
                        help="read run.json's content as base64 JSON from standard input and keep it")
    parser.add_argument("--fail-on", choices=sorted(FAIL_ON),
                        help="only judge the run's fleet-report.json: exit 1 when it found what the word names")
    args = parser.parse_args(argv)
    if args.fail_on:
        return judge(args.run_dir, args.fail_on)
    if args.records_from_stdin:
        records = json.loads(base64.b64decode(sys.stdin.buffer.read(), validate=False))
        write_atomically(os.path.join(args.run_dir, "run.json"), json.dumps(records, indent=1, ensure_ascii=False) + "\n")
    report = build_report(args.run_dir)
    json_name = os.path.join(args.run_dir, "fleet-report.json")
    html_name = os.path.join(args.run_dir, "fleet-report.html")
    write_atomically(json_name, json.dumps(report, indent=1, ensure_ascii=False) + "\n")
    write_atomically(html_name, render_html(report, max(args.page_limit, 0)))
    totals = report["totals"]
    print("%s: %d done, %d failed, %d unreachable, %d lost, %d not run"
          % (plural(totals["hosts"], "hosts"), totals["hosts_ok"], totals["hosts_failed"], totals["hosts_unreachable"],
             totals["hosts_lost"], totals["hosts_not_run"]))
    print(html_name)
    return 0


def judge(run_dir, fail_on):
    """--fail-on: 1 with a line per finding when the run found what fail_on names."""
    with open(os.path.join(run_dir, "fleet-report.json"), encoding="utf-8") as stream:
        report = json.load(stream)
    found = verdict(report, fail_on)
    for item in found:
        print("%s: %s" % (item["host"], item["text"]))
    if found:
        print("kovrin_fail_on=%s: the fleet found %s; see %s" % (
            fail_on, "what it names" if fail_on != "errors" else "errors",
            os.path.join(run_dir, "fleet-report.html")))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
