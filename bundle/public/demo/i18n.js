// The demo's own words in the languages the bundle ships (en.lproj,
// de.lproj): the App service says which one the shell picked for the
// user, and demo.t() gives a text in it (English when there is none).
(function () {
  "use strict";
  const german = {
    "A web layer talking to five native services through the bridge.":
      "Eine Web-Oberfläche, die über die Bridge mit fünf nativen Diensten spricht.",
    "Looking for the bridge…": "Suche die Bridge …",
    "Bridge ready: ": "Bridge bereit: ",
    "No bridge here: open this page in the calvento shell.": "Keine Bridge hier: Öffne diese Seite in der Calvento-Shell.",
    "(no data)": "(keine Daten)",

    "Application": "Anwendung",
    "Who the app is, how it was opened, and its state changes. Minimise the window to see pause and resume.":
      "Wer die App ist, wie sie geöffnet wurde und wie sich ihr Zustand ändert. Minimiere das Fenster, um pause und resume zu sehen.",
    "Name": "Name",
    "Identifier": "Kennung",
    "Version": "Version",
    "Language": "Sprache",
    "Launch URL": "Start-URL",
    "State": "Zustand",
    "Last opened URL": "Zuletzt geöffnete URL",
    "(no display name)": "(kein Anzeigename)",
    "(none)": "(keine)",
    "(no usable URL)": "(keine verwendbare URL)",
    "build": "Build",
    "active": "aktiv",
    "not active": "nicht aktiv",

    "In-app browser": "In-App-Browser",
    "Opens an http or https page over the app, full screen or as a popover, and closes it. Done closes it too.":
      "Öffnet eine http- oder https-Seite über der App, als Vollbild oder als Popover, und schließt sie. Auch „Fertig“ schließt sie.",
    "Toolbar colour, e.g. #123D56": "Farbe der Leiste, z. B. #123D56",
    "open as popover": "open als Popover",
    "open ftp (refused)": "open ftp (abgelehnt)",

    "Share": "Teilen",
    "Shares a text and a link, or a file written to Documents, and reports the activity chosen.":
      "Teilt einen Text und einen Link oder eine in Documents geschriebene Datei und meldet die gewählte Aktivität.",
    "Text to share": "Zu teilender Text",
    "Hello from Calvento": "Hallo von Calvento",
    "share text and link": "Text und Link teilen",
    "share a file": "Datei teilen",
    "A note from Calvento": "Eine Notiz von Calvento",

    "Files": "Dateien",
    "Writes, appends, reads (whole and in chunks), lists and removes a note in Documents; a path that leaves Documents is refused. ":
      "Schreibt, ergänzt, liest (ganz und in Stücken), listet und entfernt eine Notiz in Documents; ein Pfad, der Documents verlässt, wird abgelehnt. ",
    "Downloads a URL into Documents with progress events, then fetches the file back through bridge.localUrl.":
      "Lädt eine URL mit Fortschrittsereignissen nach Documents herunter und holt die Datei über bridge.localUrl zurück.",
    "Note text": "Text der Notiz",
    "A note written at ": "Eine Notiz von ",
    " chunks: ": " Stücke: ",
    "URL to download": "Herunterzuladende URL",
    "fetch the download": "Download abrufen",
    "outside Documents": "außerhalb von Documents",
    "rmdir notes": "rmdir notes",

    "Notifications": "Mitteilungen",
    "Schedules a reminder with Reply and Snooze buttons; answer it in the window or on the desktop.":
      "Plant eine Erinnerung mit den Knöpfen Antworten und Später; beantworte sie im Fenster oder auf dem Desktop.",
    "seconds until it fires": "Sekunden bis zur Mitteilung",
    "Reply": "Antworten",
    "Send": "Senden",
    "Your answer": "Deine Antwort",
    "Snooze": "Später",
    "Done": "Erledigt",
    "Reply, Snooze and Done are ready": "Antworten, Später und Erledigt sind bereit",
    "Your reminder is here.": "Deine Erinnerung ist da.",
    "Right now": "Sofort",
    "Shown at once, with the same buttons.": "Sofort gezeigt, mit denselben Knöpfen.",
    "schedule reminder": "Erinnerung planen",
    "show now": "jetzt zeigen",
    "clear delivered": "Zugestellte löschen",
    "received": "empfangen",
    "action": "Aktion",
    " on #": " auf #",
  };
  const tables = { de: german };
  let table = {};

  window.demoText = {
    // language: a localization identifier ("de", "de-AT", "en"); the
    // language part picks the table.
    use: function (language) {
      const code = String(language || "en").toLowerCase().split(/[-_]/)[0];
      table = tables[code] || {};
      document.documentElement.lang = tables[code] ? code : "en";
    },
    t: function (text) { return Object.prototype.hasOwnProperty.call(table, text) ? table[text] : text; },
  };
})();
