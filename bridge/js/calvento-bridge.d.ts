// Typings of window.bridge, the web half of the Calvento bridge, and of the
// five native services it reaches. Options not listed are ignored by the
// services; a value of another JSON type than the one given reads as absent.

export interface BridgeError extends Error {
  /** The rejection's code, absent when it has none. */
  code?: string;
  data?: unknown;
  cause?: unknown;
}

export interface ListenerHandle {
  remove(): Promise<void>;
}

export type Listener<T> = (data: T) => void;
/** A kept-alive call's callback: every answer, then `(undefined, error)` on a rejection. */
export type CallCallback<T> = (result: T | undefined, error?: BridgeError) => void;

// App ---------------------------------------------------------------------

export interface AppInfo {
  name: string;
  id: string;
  build: string;
  version: string;
}
export interface AppState {
  isActive: boolean;
}
export interface AppLanguage {
  value: string | null;
}
export interface AppLaunchUrl {
  url: string;
}
export interface URLOpenEvent {
  url?: string;
  iosSourceApplication?: string;
  iosOpenInPlace?: string;
}

export interface AppService {
  exitApp(options?: {}): Promise<void>;
  getInfo(options?: {}): Promise<AppInfo>;
  getAppLanguage(options?: {}): Promise<AppLanguage>;
  /** Resolves with undefined when no URL opened the application. */
  getLaunchUrl(options?: {}): Promise<AppLaunchUrl | undefined>;
  getState(options?: {}): Promise<AppState>;
  minimizeApp(options?: {}): Promise<void>;
  toggleBackButtonHandler(options?: {}): Promise<void>;
  addListener(event: "appStateChange", listener: Listener<AppState>): Promise<ListenerHandle>;
  addListener(event: "pause" | "resume", listener: Listener<undefined>): Promise<ListenerHandle>;
  addListener(event: "appUrlOpen", listener: Listener<URLOpenEvent>): Promise<ListenerHandle>;
}

// Browser -----------------------------------------------------------------

export interface BrowserOpenOptions {
  /** An http or https URL. */
  url: string;
  /** A hexadecimal colour for the browser's bars. */
  toolbarColor?: string;
  /** "popover" shows a centred popover; "fullscreen" (or leaving it out) fills the window. */
  presentationStyle?: "popover" | "fullscreen";
  /** Popover size in points, used only with both. */
  width?: number;
  height?: number;
}

export interface BrowserService {
  open(options: BrowserOpenOptions): Promise<void>;
  close(options?: {}): Promise<void>;
  addListener(event: "browserPageLoaded" | "browserFinished", listener: Listener<undefined>): Promise<ListenerHandle>;
}

// Share -------------------------------------------------------------------

export interface ShareOptions {
  text?: string;
  url?: string;
  /** The subject line, for activities that have one. */
  title?: string;
  /** File URLs to share. */
  files?: string[];
}

export interface ShareService {
  canShare(options?: {}): Promise<{ value: boolean }>;
  share(options: ShareOptions): Promise<{ activityType: string }>;
}

// Filesystem --------------------------------------------------------------

export type Directory =
  | "DOCUMENTS" | "DATA" | "LIBRARY" | "CACHE" | "EXTERNAL" | "EXTERNAL_STORAGE" | "EXTERNAL_CACHE" | "LIBRARY_NO_CLOUD"
  | "TEMPORARY";
/** A text encoding; absent means bytes as Base64. */
export type Encoding = "utf8" | "utf16" | "ascii";

export interface PathOptions {
  path: string;
  /** A base directory; absent: the path is a raw path or file URL. */
  directory?: Directory;
}
export interface ReadFileOptions extends PathOptions {
  encoding?: Encoding;
  offset?: number;
  length?: number;
}
export interface ReadFileInChunksOptions extends ReadFileOptions {
  chunkSize: number;
}
export interface WriteFileOptions extends PathOptions {
  /** Text, or Base64 (or a Base64 data URL) when no encoding is given. */
  data: string;
  encoding?: Encoding;
  recursive?: boolean;
}
export interface DirectoryOptions extends PathOptions {
  recursive?: boolean;
}
export interface CopyOptions {
  from: string;
  to: string;
  directory?: Directory;
  /** Absent: the same as `directory`. */
  toDirectory?: Directory;
}
export interface FileInfo {
  name: string;
  type: "file" | "directory";
  size: number;
  /** Milliseconds since 1970. */
  ctime: number;
  mtime: number;
  uri: string;
}
export interface DownloadFileOptions {
  url: string;
  path: string;
  /** "CACHE" or "LIBRARY"; any other (and absent) downloads into "DOCUMENTS". */
  directory?: Directory;
  method?: string;
  headers?: Record<string, string>;
  params?: Record<string, string | string[]>;
  /** Milliseconds. */
  connectTimeout?: number;
  readTimeout?: number;
  progress?: boolean;
  data?: unknown;
}
export interface ProgressEvent {
  url: string;
  bytes: number;
  contentLength: number;
}

export interface FilesystemService {
  readFile(options: ReadFileOptions): Promise<{ data: string }>;
  /** Called once per chunk, then once with { data: "" } at the end. */
  readFileInChunks(options: ReadFileInChunksOptions, callback: CallCallback<{ data: string }>): Promise<string>;
  writeFile(options: WriteFileOptions): Promise<{ uri: string }>;
  appendFile(options: WriteFileOptions): Promise<void>;
  deleteFile(options: PathOptions): Promise<void>;
  mkdir(options: DirectoryOptions): Promise<void>;
  rmdir(options: DirectoryOptions): Promise<void>;
  readdir(options: PathOptions): Promise<{ files: FileInfo[] }>;
  getUri(options: PathOptions): Promise<{ uri: string }>;
  stat(options: PathOptions): Promise<FileInfo>;
  rename(options: CopyOptions): Promise<void>;
  copy(options: CopyOptions): Promise<{ uri: string }>;
  checkPermissions(options?: {}): Promise<{ publicStorage: "granted" | "denied" | "prompt" }>;
  requestPermissions(options?: {}): Promise<{ publicStorage: "granted" | "denied" | "prompt" }>;
  downloadFile(options: DownloadFileOptions): Promise<{ path: string }>;
  addListener(event: "progress", listener: Listener<ProgressEvent>): Promise<ListenerHandle>;
}

// LocalNotifications ------------------------------------------------------

export type RepeatUnit = "year" | "month" | "two-weeks" | "week" | "day" | "hour" | "minute" | "second";

export interface Schedule {
  /** A Date: it travels as a date. */
  at?: Date;
  repeats?: boolean;
  on?: { year?: number; month?: number; day?: number; hour?: number; minute?: number; second?: number; weekday?: number };
  every?: RepeatUnit;
  count?: number;
}
export interface Attachment {
  id: string;
  /** Where the file is: an app://localhost/ URL of the bundle or the container, or a file URL. */
  url: string;
  options?: Record<string, unknown>;
}
/** How strongly a notification asks for attention; the platform's default when left out. */
export type InterruptionLevel = "passive" | "active" | "timeSensitive" | "critical";
export interface LocalNotification {
  id: number;
  title: string;
  body: string;
  schedule?: Schedule;
  extra?: unknown;
  actionTypeId?: string;
  threadIdentifier?: string;
  relevanceScore?: number;
  interruptionLevel?: InterruptionLevel;
  sound?: string;
  badge?: number;
  attachments?: Attachment[];
  foreground?: boolean;
  silent?: boolean;
}
/** A notification as the service reports it; the full form adds the stored fields. */
export interface NotificationRecord {
  id: number;
  title: string;
  body: string;
  extra?: unknown;
  schedule?: Schedule | Record<string, unknown>;
  sound?: unknown;
  actionTypeId?: string;
  attachments?: unknown[];
  badge?: number;
  foreground?: boolean;
  threadIdentifier?: string;
}
export interface Action {
  id: string;
  title?: string;
  input?: boolean;
  inputButtonTitle?: string;
  inputPlaceholder?: string;
  foreground?: boolean;
  destructive?: boolean;
  requiresAuthentication?: boolean;
}
export interface ActionType {
  id: string;
  actions?: Action[];
  iosHiddenPreviewsBodyPlaceholder?: string;
  iosCustomDismissAction?: boolean;
  iosAllowInCarPlay?: boolean;
  iosHiddenPreviewsShowTitle?: boolean;
  iosHiddenPreviewsShowSubtitle?: boolean;
}
export type PermissionState = "granted" | "denied" | "prompt" | "prompt-with-rationale";
export interface ActionPerformed {
  /** "tap", "dismiss" or an action's id. */
  actionId: string;
  inputValue?: string;
  notification: NotificationRecord;
}

export interface LocalNotificationsService {
  schedule(options: { notifications: LocalNotification[] }): Promise<{ notifications: { id: number }[] }>;
  update(options: { notifications: LocalNotification[] }): Promise<{ notifications: { id: number }[] }>;
  requestPermissions(options?: {}): Promise<{ display: PermissionState }>;
  checkPermissions(options?: {}): Promise<{ display: PermissionState }>;
  checkExactNotificationSetting(options?: {}): Promise<never>;
  changeExactNotificationSetting(options?: {}): Promise<never>;
  cancel(options: { notifications: { id: number | string }[] }): Promise<void>;
  cancelAll(options?: {}): Promise<void>;
  getPending(options?: {}): Promise<{ notifications: NotificationRecord[] }>;
  getByIds(options: { ids: (number | string)[] }): Promise<{ notifications: NotificationRecord[] }>;
  getAll(options?: { state?: string }): Promise<{ notifications: NotificationRecord[] }>;
  registerActionTypes(options: { types: ActionType[] }): Promise<void>;
  areEnabled(options?: {}): Promise<{ value: boolean }>;
  getDeliveredNotifications(options?: {}): Promise<{ notifications: NotificationRecord[] }>;
  removeAllDeliveredNotifications(options?: {}): Promise<void>;
  removeDeliveredNotifications(options: { notifications: { id: number | string }[] }): Promise<void>;
  removeDeliveredNotificationsById(options: { ids: (number | string)[] }): Promise<void>;
  createChannel(options?: {}): Promise<never>;
  deleteChannel(options?: {}): Promise<never>;
  listChannels(options?: {}): Promise<never>;
  addListener(event: "localNotificationReceived", listener: Listener<NotificationRecord>): Promise<ListenerHandle>;
  addListener(event: "localNotificationActionPerformed", listener: Listener<ActionPerformed>): Promise<ListenerHandle>;
}

// The bridge ----------------------------------------------------------------

export interface Services {
  App: AppService;
  Browser: BrowserService;
  Share: ShareService;
  Filesystem: FilesystemService;
  LocalNotifications: LocalNotificationsService;
}

export interface Bridge {
  /** Resolves with the result object, or undefined when resolved without data. */
  call<T = unknown>(service: string, method: string, options?: object): Promise<T>;
  /** A kept-alive call: the callback hears every answer; resolves with the call's id at once. */
  call<T = unknown>(service: string, method: string, options: object, callback: CallCallback<T>): Promise<string>;
  addListener<T = unknown>(service: string, event: string, listener: Listener<T>): Promise<ListenerHandle>;
  /**
   * An app://files/... URL for a file URL or path inside the container; throws for any other file. The container is
   * an origin of its own: the application's page may fetch() and show these URLs (CORS allows its origin), but a
   * document there (HTML, SVG) is sandboxed, runs no script and never gets the bridge.
   * A plain fetch() of it (GET, no extra headers) reads the whole file by descriptor, far faster than the URL
   * loader; ranges, other methods, XMLHttpRequest and media elements go through the loader.
   */
  localUrl(file: string): string;
  /**
   * Built from the method tables the native side announces. The shell always announces the five services, so they
   * are typed as present; a misspelt name does not type-check. A service of your own: add it to `Services` with
   * `declare module "./calvento-bridge" { interface Services { Mine: MyService } }`, or reach it with `call`.
   */
  readonly services: Readonly<Services>;
  readonly platform: string;
}

declare global {
  interface Window {
    /**
     * The application's own page has it: the top frame of app://localhost, or of the dev server's origin in
     * `calvento dev`. Typed as present, since that page is what these typings are for; an iframe or another origin
     * gets none (`typeof window.bridge === "undefined"` there).
     */
    readonly bridge: Bridge;
  }
}
