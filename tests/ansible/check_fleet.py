#!/usr/bin/env python3
"""Checks one run's fleet report against the sites' truth (make_site.py's).

    check_fleet.py RUN KIND --truth DIR --site HOST=FOLDER... [--unreachable HOST]...
                   [--failed HOST=TEXT]... [--not-run HOST]... [--units HOST=UNIT,...]...

KIND is scan, check (repair in check mode), repair, undo or watch. Every host the
inventory names must be in the report: ok hosts with counts and pages equal to the
truth (TRUTH/HOST.json), ordered by infected pages; the others with their state and a
reason. The HTML page must be self-contained (no script, nothing loaded) and escape
the names it shows.
"""

import argparse
import base64
import html.parser
import json
import os
import re
import sys

failures = []


def expect(condition, message):
    if not condition:
        failures.append(message)
    return condition


def relative_name(path, site):
    """A page's name below its site, as make_site.py keys its truth."""
    raw = path["text"].encode() if "text" in path else base64.b64decode(path["bytes"])
    prefix = site.encode() + b"/"
    if not raw.startswith(prefix):
        return None
    name = raw[len(prefix):]
    try:
        return name.decode()
    except UnicodeDecodeError:
        return name.hex()


def check_host(kind, host, truth, site):
    name = host["name"]
    summary = host["summary"]
    errors = truth.get("errors", 0)
    statuses = {p: s for p, s in truth["pages"].items() if s != "clean"}
    if kind in ("scan", "check"):
        expected = {"files": truth["files"], "infected": truth["infected"], "repaired": 0,
                    "new_variants": truth["new_variants"], "marker_remains": 0, "errors": errors}
    elif kind == "repair":
        expected = {"files": truth["files"], "infected": truth["infected"], "repaired": truth["repaired"],
                    "new_variants": truth["new_variants"], "marker_remains": 0, "errors": errors}
        statuses = {p: ("repaired" if s == "infected" else s) for p, s in statuses.items()}
    else:
        expected = {"records": truth["repaired"], "restored": truth["repaired"], "intact": 0,
                    "changed_since": 0, "errors": 0, "damaged": 0}
        statuses = {p: "restored" for p, s in statuses.items() if s == "infected"}
    for key, value in expected.items():
        expect(summary.get(key) == value, "%s: %s is %s, the site's truth %s" % (name, key, summary.get(key), value))
    listed = {}
    for page in host["pages"]:
        listed[relative_name(page["path"], site)] = page["status"]
        if page["status"] in ("infected", "repaired"):
            expect(isinstance(page.get("cut_offset"), int) and isinstance(page.get("marker_offset"), int),
                   "%s: %s has no offsets" % (name, page["path"]))
    expect(listed == statuses, "%s: the pages listed differ from the truth:\n  listed %s\n  truth  %s"
           % (name, sorted(listed.items()), sorted(statuses.items())))
    expect(len(host["runs"]) == 1, "%s: %d runs" % (name, len(host["runs"])))
    for run in host["runs"]:
        expect(run["exit_code"] in (0, 1, 2), "%s: exit code %s" % (name, run["exit_code"]))
        expect(os.path.isfile(os.path.join(args.run, run["output"])), "%s: %s was not fetched" % (name, run["output"]))
    if kind == "repair":
        expect(len(host["journals"]) == 1, "%s: %d journals recorded" % (name, len(host["journals"])))
        for journal in host["journals"]:
            text = journal["path"]["text"]
            full = text if text.startswith("/") else os.path.join(journal["folder"], text)
            expect(os.path.isfile(full), "%s: its journal %s is not there" % (name, full))
            expect(not full.startswith(site + "/"), "%s: its journal %s is inside the site" % (name, full))
            expect(os.stat(full).st_mode & 0o077 == 0 if os.path.exists(full) else True,
                   "%s: its journal %s can be read by others" % (name, full))
            if args.journal_dir and name in args.journal_dir:
                expect(os.path.dirname(full) == args.journal_dir[name],
                       "%s: its journal %s is not in %s" % (name, full, args.journal_dir[name]))
    else:
        expect(host["journals"] == [], "%s: journals recorded by a %s: %s" % (name, kind, host["journals"]))


class Tags(html.parser.HTMLParser):
    """The tags and attributes of a page, and the text of its style sheets."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tags, self.attributes, self.style, self.in_style = set(), [], "", False

    def handle_starttag(self, tag, attrs):
        self.tags.add(tag)
        self.attributes.extend((tag, name, value or "") for name, value in attrs)
        self.in_style = tag == "style"

    def handle_endtag(self, tag):
        self.in_style = False

    def handle_data(self, data):
        if self.in_style:
            self.style += data


def check_html(report, page):
    expect(page.startswith("<!DOCTYPE html>"), "the HTML report has no doctype")
    tags = Tags()
    tags.feed(page)
    for tag in ("script", "link", "iframe", "img", "object", "embed", "frame", "base"):
        expect(tag not in tags.tags, "the HTML report has a <%s>" % tag)
    for tag, name, value in tags.attributes:
        expect(not name.startswith("on"), "the HTML report has an event handler: <%s %s>" % (tag, name))
        expect(name not in ("src", "srcset", "action", "formaction", "xlink:href", "style", "http-equiv")
               and (name != "href" or value.startswith("#")),
               "the HTML report loads or links something: <%s %s=%r>" % (tag, name, value))
    expect("url(" not in tags.style and "@import" not in tags.style, "the style sheet loads something")
    expect(len(re.findall(r"<svg ", page)) >= sum(1 for h in report["hosts"] if h["state"] == "ok")
           if report["run"]["command"] != "watch" else True, "the HTML report has no bar for some host")
    for host in report["hosts"]:
        expect(">%s<" % host["name"] in page, "the HTML report does not name %s" % host["name"])
    for host in report["hosts"]:
        for item in host["pages"]:
            if "<" in item["path"].get("text", ""):
                shown = item["path"]["text"].replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;") \
                    .replace('"', "&quot;").replace("'", "&#x27;")
                expect(shown in page, "the HTML report does not show %r escaped" % item["path"]["text"])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("run")
    parser.add_argument("kind", choices=["scan", "check", "repair", "undo", "watch"])
    parser.add_argument("--truth")
    parser.add_argument("--site", action="append", default=[])
    parser.add_argument("--unreachable", action="append", default=[])
    parser.add_argument("--failed", action="append", default=[])
    parser.add_argument("--not-run", action="append", default=[])
    parser.add_argument("--units", action="append", default=[])
    parser.add_argument("--journal-dir", action="append", default=[])
    parser.add_argument("--check-mode", action="store_true", help="the run was in check mode (implied by check)")
    global args
    args = parser.parse_args()
    sites = dict(item.split("=", 1) for item in args.site)
    failed = dict(item.split("=", 1) for item in args.failed)
    units = {k: v.split(",") for k, v in (item.split("=", 1) for item in args.units)}
    args.journal_dir = dict(item.split("=", 1) for item in args.journal_dir)

    with open(os.path.join(args.run, "fleet-report.json"), encoding="utf-8") as stream:
        report = json.load(stream)
    with open(os.path.join(args.run, "fleet-report.html"), encoding="utf-8") as stream:
        page = stream.read()
    run = report["run"]
    command = {"check": "repair"}.get(args.kind, args.kind)
    expect(run["command"] == command, "the run's command is %s" % run["command"])
    expect(bool(run["check_mode"]) == (args.kind == "check" or args.check_mode), "the run's check mode is %s" % run["check_mode"])
    hosts = {h["name"]: h for h in report["hosts"]}
    named = set(sites) | set(args.unreachable) | set(failed) | set(args.not_run) | set(units)
    expect(set(hosts) == named, "the report lists %s, the inventory %s" % (sorted(hosts), sorted(named)))

    for name in args.unreachable:
        host = hosts.get(name, {})
        # ssh's own words, or, when ansible's write to the ssh that just failed loses the
        # race, its broken pipe; both name the address.
        expect(host.get("state") == "unreachable" and "127.0.0.1" in (host.get("reason") or ""),
               "%s: %s, %r (expected unreachable, naming the address)" % (name, host.get("state"), host.get("reason")))
    for name, text in failed.items():
        host = hosts.get(name, {})
        expect(host.get("state") == "failed" and text in (host.get("reason") or ""),
               "%s: %s, %r (expected failed, saying %r)" % (name, host.get("state"), host.get("reason"), text))
    for name in args.not_run:
        host = hosts.get(name, {})
        expect(host.get("state") == "not_run" and host.get("reason"),
               "%s: %s, %r (expected not run, with a reason)" % (name, host.get("state"), host.get("reason")))
    for name, wanted in units.items():
        host = hosts.get(name, {})
        got = [u["unit"] for u in host.get("units", [])]
        expect(got == wanted, "%s: units %s, expected %s" % (name, got, wanted))

    if args.kind != "watch":
        for name, site in sites.items():
            host = hosts.get(name)
            if not expect(host and host["state"] == "ok", "%s: %s (%s)" % (name, host and host["state"], host and host["reason"])):
                continue
            with open(os.path.join(args.truth, name + ".json"), encoding="utf-8") as stream:
                truth = json.load(stream)
            check_host(args.kind, host, truth, site)
        key = "records" if command == "undo" else "infected"
        ok = [h["summary"].get(key, 0) for h in report["hosts"] if h["state"] == "ok"]
        expect(ok == sorted(ok, reverse=True), "hosts are not ordered by %s: %s" % (key, ok))
        order = [h["state"] == "ok" for h in report["hosts"]]
        expect(order == sorted(order, reverse=True), "a host without a result comes before one with")
        totals = report["totals"]
        expect(totals["hosts"] == len(named), "the totals count %d hosts" % totals["hosts"])
        expect(totals.get(key, 0) == sum(ok), "the totals' %s is not the hosts' sum" % key)
    check_html(report, page)

    if failures:
        print("check_fleet: %s: %d problems" % (args.run, len(failures)), file=sys.stderr)
        for failure in failures:
            print("  " + failure, file=sys.stderr)
        return 1
    print("ok    %s report: %d hosts as expected" % (args.kind, len(hosts)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
