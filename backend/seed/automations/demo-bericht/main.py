"""Demo automation: writes a short report about the chosen files into the output folder.

It reads its run file (named by KAVRI_RUN_FILE), reports progress on standard output as
"::kavri::" events while it works for the asked number of seconds, and ends with a "done" event.
A cancelled run is killed; the report is written under a temporary name and renamed only at the
end, so a killed run leaves no half-written report behind.
"""

import csv
import io
import json
import os
import sys
import time
from pathlib import Path

PREFIX = "::kavri::"


def emit(event):
    print(PREFIX + json.dumps(event, ensure_ascii=False), flush=True)


def progress(fraction, message):
    emit({"event": "progress", "fraction": round(fraction, 3), "message": message})


def as_list(value):
    if value is None or value == "":
        return []
    return value if isinstance(value, list) else [value]


def number(value, fallback):
    try:
        return max(0.0, float(value))
    except (TypeError, ValueError):
        return fallback


def describe(path):
    try:
        return {"name": Path(path).name, "path": path, "bytes": Path(path).stat().st_size}
    except OSError:
        return {"name": Path(path).name, "path": path, "bytes": None}


def first_lines(path, count=5):
    try:
        with open(path, encoding="utf-8", errors="replace") as file:
            return [line.rstrip("\n") for _, line in zip(range(count), file)]
    except OSError:
        return []


def folder_files(folder):
    if not folder:
        return []
    try:
        return sorted(str(entry) for entry in Path(folder).iterdir() if entry.is_file())
    except OSError:
        return []


def render_text(report):
    lines = [report["titel"], "=" * len(report["titel"]), ""]
    for key, label in (("stichtag", "Stichtag"), ("abteilung", "Abteilung"), ("zugang", "Zugang")):
        if report[key]:
            lines.append(f"{label}: {report[key]}")
    if report["notizen"]:
        lines += ["", report["notizen"]]
    if report["vorlage"]:
        lines += ["", "Aus der Vorlage:"] + [f"  {line}" for line in report["vorlage"]]
    lines += ["", f"Dateien: {len(report['dateien'])}"]
    if report["ausfuehrlich"]:
        for item in report["dateien"]:
            size = "?" if item["bytes"] is None else f"{item['bytes']} Bytes"
            lines.append(f"  {item['name']} ({size})")
    return "\n".join(lines) + "\n"


def render_csv(report):
    buffer = io.StringIO()
    writer = csv.writer(buffer)
    writer.writerow(["name", "bytes", "path"])
    for item in report["dateien"]:
        writer.writerow([item["name"], "" if item["bytes"] is None else item["bytes"], item["path"]])
    return buffer.getvalue()


def main():
    with open(os.environ["KAVRI_RUN_FILE"], encoding="utf-8") as file:
        run = json.load(file)
    inputs = run.get("inputs") or {}
    config = run.get("config") or {}
    output_dir = Path(run["output_dir"])

    duration = number(inputs.get("dauer"), 3.0)
    file_format = "csv" if inputs.get("format") == "csv" else "txt"
    print(f"Lauf {run.get('run_id')} beginnt, Dauer {duration:g} s", flush=True)

    paths = as_list(inputs.get("anhaenge")) + folder_files(inputs.get("quelle"))
    steps = max(1, int(duration * 4))
    files = []
    for step in range(steps):
        if step < len(paths):
            files.append(describe(paths[step]))
        progress(step / steps, f"Schritt {step + 1} von {steps}")
        time.sleep(duration / steps)
    files += [describe(path) for path in paths[len(files):]]

    if inputs.get("fehlschlagen") is True:
        emit({"event": "log", "level": "error", "message": "Fehler auf Wunsch ausgelöst."})
        emit({"event": "done", "status": "failed", "message": "Die Automation wurde wie gewünscht mit einem Fehler beendet."})
        return

    report = {
        "titel": str(inputs.get("titel") or "Bericht"),
        "notizen": str(inputs.get("notizen") or ""),
        "stichtag": str(inputs.get("stichtag") or ""),
        "abteilung": str(config.get("abteilung") or "") if isinstance(config, dict) else "",
        "zugang": "hinterlegt" if inputs.get("zugang") else "",
        "vorlage": first_lines(inputs["vorlage"]) if inputs.get("vorlage") else [],
        "ausfuehrlich": inputs.get("ausfuehrlich") is True,
        "dateien": files,
    }
    text = render_csv(report) if file_format == "csv" else render_text(report)

    output_dir.mkdir(parents=True, exist_ok=True)
    run_name = "".join(c for c in str(run.get("run_id")) if c.isalnum() or c == "-") or "lauf"
    target = output_dir / f"bericht-{run_name}.{file_format}"
    partial = target.with_name(target.name + ".teil")
    partial.write_text(text, encoding="utf-8")
    partial.replace(target)

    progress(1.0, "Bericht geschrieben")
    emit({"event": "result_file", "path": str(target), "label": "Bericht"})
    emit({"event": "summary", "text": f"{len(files)} Dateien im Bericht „{report['titel']}“."})
    emit({"event": "done", "status": "success"})


if __name__ == "__main__":
    try:
        main()
    except Exception as error:  # an unexpected fault ends the run as an error, not a crash
        print(f"{type(error).__name__}: {error}", file=sys.stderr, flush=True)
        emit({"event": "done", "status": "error", "error_type": type(error).__name__})
