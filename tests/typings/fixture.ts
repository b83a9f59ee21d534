// Calls an application writes against bridge/js/calvento-bridge.d.ts, compiled
// with `tsc --strict`: the right ones compile as they stand (no `!`), and
// each wrong one carries @ts-expect-error, so that tsc fails if it compiles.

import type { Bridge, Directory, FileInfo, ListenerHandle } from "../../bridge/js/calvento-bridge";

// A service of the application's own, declared the documented way.
declare module "../../bridge/js/calvento-bridge" {
  interface Services {
    Counter: { increment(options: { by: number }): Promise<{ value: number }> };
  }
}

export async function rightCalls(): Promise<void> {
  const bridge: Bridge = window.bridge;
  const info = await bridge.services.App.getInfo();
  const name: string = info.name;
  const launch = await bridge.services.App.getLaunchUrl();
  const launchUrl: string | undefined = launch?.url;
  const handle: ListenerHandle = await bridge.services.App.addListener("appUrlOpen", (event) => {
    const url: string | undefined = event.url;
    console.log(name, launchUrl, url);
  });
  await handle.remove();

  const directories: Directory[] = ["DOCUMENTS", "DATA", "LIBRARY", "CACHE", "EXTERNAL", "EXTERNAL_STORAGE",
    "EXTERNAL_CACHE", "LIBRARY_NO_CLOUD", "TEMPORARY"];
  const fs = bridge.services.Filesystem;
  const { uri } = await fs.writeFile({ path: "note.txt", data: "hi", directory: directories[0], encoding: "utf8" });
  const { data } = await fs.readFile({ path: uri });
  const stat: FileInfo = await fs.stat({ path: "note.txt", directory: "DOCUMENTS" });
  await fs.copy({ from: "note.txt", to: "copy.txt", directory: "DOCUMENTS", toDirectory: "CACHE" });
  await fs.readFileInChunks({ path: "note.txt", directory: "DOCUMENTS", chunkSize: 1024 }, (chunk, error) => {
    console.log(chunk?.data.length, error?.code);
  });
  const local: string = bridge.localUrl(uri);
  console.log(data, stat.size, local);

  await bridge.services.Browser.open({ url: "https://example.org/", presentationStyle: "popover", width: 300, height: 200 });
  await bridge.services.Share.share({ text: "hi", url: "https://example.org/" });
  const scheduled = await bridge.services.LocalNotifications.schedule({
    notifications: [{ id: 1, title: "Tea", body: "is ready", schedule: { at: new Date(Date.now() + 60000) },
      interruptionLevel: "timeSensitive" }],
  });
  const permission: "granted" | "denied" | "prompt" | "prompt-with-rationale" =
    (await bridge.services.LocalNotifications.checkPermissions()).display;
  console.log(scheduled.notifications[0].id, permission);

  const counted: number = (await bridge.services.Counter.increment({ by: 2 })).value;
  const raw = await bridge.call<{ value: boolean }>("Share", "canShare");
  console.log(counted, raw.value);
}

export async function wrongCalls(bridge: Bridge): Promise<void> {
  // @ts-expect-error a misspelt service
  await bridge.services.Fileystem.readFile({ path: "a" });
  // @ts-expect-error a misspelt method
  await bridge.services.App.getInfos();
  // @ts-expect-error a directory that is not one of the documented names
  await bridge.services.Filesystem.readFile({ path: "a", directory: "DOCUMENT" });
  // @ts-expect-error directory names are compared case and all
  await bridge.services.Filesystem.stat({ path: "a", directory: "documents" });
  // @ts-expect-error the destination's directory too
  await bridge.services.Filesystem.copy({ from: "a", to: "b", toDirectory: "Cache" });
  // @ts-expect-error an encoding with a dash is none of the three
  await bridge.services.Filesystem.readFile({ path: "a", encoding: "utf-8" });
  // @ts-expect-error writeFile needs data
  await bridge.services.Filesystem.writeFile({ path: "a" });
  // @ts-expect-error an event the service does not send
  await bridge.services.App.addListener("appUrlOpened", () => {});
  // @ts-expect-error a notification's id is a number
  await bridge.services.LocalNotifications.schedule({ notifications: [{ id: "1", title: "t", body: "b" }] });
  // @ts-expect-error interruption levels are compared case and all
  await bridge.services.LocalNotifications.schedule({ notifications: [{ id: 1, title: "t", body: "b", interruptionLevel: "Critical" }] });
  // @ts-expect-error a presentation style of another platform
  await bridge.services.Browser.open({ url: "https://example.org/", presentationStyle: "sheet" });
  // @ts-expect-error the result of getInfo has no version number
  const build: number = (await bridge.services.App.getInfo()).build;
  console.log(build);
}
