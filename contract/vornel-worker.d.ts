// The TypeScript declarations of the worker's methods, written by contract/declarations.js
// from openrpc.json: edit the document, then run `node contract/declarations.js`.
// vornel-worker 0.1.0

/** Worker.Ping reads no params: an object's members are ignored, whatever they are. */
export type PingParams = {
  [member: string]: unknown;
} | null;

/** The params of Worker.WriteTestLog. Read by the params rule of the document's description. */
export type WriteTestLogParams = {
  /** The text to log and echo, used exactly as sent (neither checked nor trimmed); when absent or empty, the worker's local time in RFC 3339 form with up to nine fraction digits. */
  timestamp?: string | null;
  [member: string]: unknown;
} | null;

/** The host's free-form product record, passed to the model whole (members in byte order of their names). The worker reads only id, productName and category, each only when it is a string. An analysis or a report needs an object with at least one member: without one the method fails with "product is required". */
export type Product = {
  /** The product's id; answered as productId when it is a string. */
  id?: unknown;
  /** The product's name; the project report's productName when it is a string. */
  productName?: unknown;
  /** The product's category; the template report names it when it is a string. */
  category?: unknown;
  [member: string]: unknown;
} | null;

/** A free-form JSON object, passed on unchanged; null counts as absent. Numbers in it are held as double-precision values: integers beyond 2^53 lose precision. */
export type FreeForm = {
  [member: string]: unknown;
} | null;

/** The model for this call, trimmed; absent or blank means ORVA_AI_PROMOTION_MODEL, else deepseek-v4-flash. */
export type Model = string | null;

/** The params of AiPromotion.AnalyzeProduct. Read by the params rule of the document's description. */
export type AnalyzeProductParams = {
  product?: Product;
  /** What the analysis must contain, trimmed; absent or blank means the default request (summary, diagnosis, strategy, actions, budgetSuggestion and two or three strategyRecommendations). */
  prompt?: string | null;
  model?: Model;
  [member: string]: unknown;
} | null;

/** The params of AiPromotion.GenerateProjectReport. Read by the params rule of the document's description. */
export type GenerateProjectReportParams = {
  /** The host's id of the promotion project, answered as sent. */
  projectId?: string | null;
  /** The project's name, answered as sent. */
  projectName?: string | null;
  product?: Product;
  /** The project's promotion plans, passed to the model unchanged; a null entry is sent as null. */
  plans?: FreeForm[] | null;
  /** An existing analysis of the product, passed to the model unchanged. */
  analysis?: FreeForm;
  model?: Model;
  [member: string]: unknown;
} | null;

/** Counts of the material the host gathered for the product, sent to the model as they are (zero and negative values too). Each count is an integer within the signed 64-bit range written without a fraction or an exponent (1.0 and 1e2 are refused); absent or null counts as 0. Members are matched as in params; others are ignored. */
export type DataSourceParams = {
  /** Shoppers' question-and-answer entries (问大家). */
  ask_everyone_count?: number | null;
  /** Reviews (评价). */
  review_count?: number | null;
  /** Competitor products (竞品). */
  competitor_count?: number | null;
  /** Material items (素材). */
  material_count?: number | null;
  [member: string]: unknown;
} | null;

/** The params of AiPromotion.GenerateDirectProductPlan. Read by the params rule of the document's description. */
export type GenerateDirectProductPlanParams = {
  /** The product's name; trimmed, it must not be empty, else the method fails with "product_name is required". */
  product_name?: string | null;
  /** The core selling points (核心卖点), one per line; blank lines are skipped, each point is trimmed. */
  core_selling_points?: string | null;
  /** One entry per product image; only their number is sent to the model. */
  product_images?: (string | null)[] | null;
  data_source?: DataSourceParams;
  model?: Model;
  [member: string]: unknown;
} | null;

/** The application's metadata as the host set it in the worker's environment (ORVA_APP_ID, ORVA_APP_NAME, ORVA_APP_PRODUCT_NAME, ORVA_APP_VERSION, then ORVA_APP_AUTHOR, ORVA_APP_SUPPORT_EMAIL, ORVA_CONFIG_DIR_NAME, ORVA_DATA_DIR_NAME, ORVA_CURRENT_USER_ID, ORVA_DATA_DIR, ORVA_LOG_DIR), read anew on every ping and taken exactly as set. The first four fall back to their defaults when unset or empty; the other seven are left out then. */
export type AppMeta = {
  /** ORVA_APP_ID, else com.brantleaf.desktop. */
  id: string;
  /** ORVA_APP_NAME, else Brantleaf. */
  name: string;
  /** ORVA_APP_PRODUCT_NAME, else Brantleaf. */
  productName: string;
  /** ORVA_APP_VERSION, else 0.1.0. */
  version: string;
  /** ORVA_APP_AUTHOR; left out when unset or empty. */
  author?: string;
  /** ORVA_APP_SUPPORT_EMAIL; left out when unset or empty. */
  supportEmail?: string;
  /** ORVA_CONFIG_DIR_NAME; left out when unset or empty. */
  configDirName?: string;
  /** ORVA_DATA_DIR_NAME; left out when unset or empty. */
  dataDirName?: string;
  /** ORVA_CURRENT_USER_ID; left out when unset or empty. */
  currentUserId?: string;
  /** ORVA_DATA_DIR; left out when unset or empty. */
  dataDirectory?: string;
  /** ORVA_LOG_DIR, the folder the worker logs to; left out when unset or empty. */
  logDirectory?: string;
};

/** Facts fixed when the worker was built. */
export type RuntimeInfo = {
  /** The compiler that built the worker, such as "gcc 12.2.0" (Linux) or "gcc 12-posix" (Windows). */
  vornelVersion: string;
  /** The operating system the worker was built for. */
  vornelos: "linux" | "windows" | "darwin" | "unknown";
  /** The processor architecture the worker was built for. */
  vornelarch: "amd64" | "arm64" | "386" | "unknown";
};

export type PingResult = {
  message: "pong from vornel worker";
  /** The application's version: app.version. */
  version: string;
  app: AppMeta;
  runtime: RuntimeInfo;
};

export type WriteTestLogResult = {
  /** The timestamp logged: the one sent, else the local time the worker chose. */
  timestamp: string;
};

export type AnalyzeProductResult = {
  /** The product's id when it is a string; left out when it is empty or not a string. */
  productId?: string;
  /** The effective prompt: the trimmed prompt sent, else the default request. */
  prompt: string;
  /** The arguments of the model's save_result call exactly as the model wrote them, not checked against the tool's schema (which asks for summary, diagnosis, strategy, actions, budgetSuggestion and strategyRecommendations); null when the model's arguments were null. */
  result: {
    [member: string]: unknown;
  } | null;
  /** The text of the reply message that carried the call, untrimmed; left out when empty. */
  content?: string;
  /** The id of the tool call; left out when the gateway gave none. */
  toolCallId?: string;
  /** The effective model. */
  model: string;
};

/** One of the report's modules. */
export type ProjectReportSection = {
  /** The module's title. */
  title: string;
  /** What the module settles. */
  summary: string;
  /** The module's points; null when the model gave none. */
  bullets: string[] | null;
};

/** A seven-module planning report: the model's, through its save_project_report call, or without a gateway the template's (model local-template, no content). */
export type ProjectReport = {
  /** The request's projectId as sent; empty when absent. */
  projectId: string;
  /** The request's projectName as sent; empty when absent. */
  projectName: string;
  /** The product's id when it is a string, else empty (never left out). */
  productId: string;
  /** The product's productName when it is a string; the template puts 当前商品 in place of an empty one. */
  productName: string;
  /** The report's overall summary. */
  summary: string;
  /** The report's modules, in order: seven in the template, at least one from the model. */
  sections: ProjectReportSection[];
  /** Next actions; null when the model gave none. */
  actions: string[] | null;
  /** The report's keywords; null when the model gave none. */
  keywords: string[] | null;
  /** The model that wrote the report, or local-template. */
  model: string;
  /** The model's accompanying text; left out when empty, and always by the template. */
  content?: string;
  /** When the report was completed: local time, RFC 3339 with seconds and the zone's offset (Z for UTC). */
  generatedAt: string;
};

/** The request's data_source counts, echoed. */
export type DataSourceCounts = {
  ask_everyone_count: number;
  review_count: number;
  competitor_count: number;
  material_count: number;
};

export type DirectPlanSection = {
  /** The section's number, such as "3.2"; the chapter's number and the section's position when the model gave none. */
  number: string;
  /** The section's title, trimmed. */
  title: string;
  /** The section's text; left out when empty. */
  content?: string;
  /** The section's points; left out when there are none. */
  bullets?: string[];
};

export type DirectPlanChapter = {
  /** The chapter's number, counted from 1; its position when the model gave none, zero or a negative one. */
  number: number;
  /** The chapter's title, trimmed. */
  title: string;
  /** The chapter's state: done, unless the model wrote another. */
  status: string;
  /** What the chapter settles. */
  summary: string;
  /** The chapter's sections, in order; null when the model gave none. */
  sections: DirectPlanSection[] | null;
};

/** A six-chapter plan for the product's main image: the model's, cut out of its reply and normalised (source ai), or without a gateway the template's (source template, with a warning). */
export type DirectPlan = {
  /** The trimmed product name followed by AI策划任务. */
  project_name: string;
  status: "draft";
  /** template without a gateway, else ai. */
  source: "template" | "ai";
  /** One sentence on the plan's core positioning, trimmed. */
  product_summary: string;
  /** The Unicode code points in all section contents; 0 in the template. */
  word_count_estimate: number;
  /** The plan's chapters, in order: six in the template, at least one from the model. */
  chapters: DirectPlanChapter[];
  /** The plan's visual keywords, trimmed, without empty ones or repeats; an empty list when there are none. */
  keywords: string[];
  /** Notes for the user; left out when there are none. */
  warnings?: string[];
  /** The request's counts; left out when the request sent none. */
  data_source?: DataSourceCounts;
};

/** The error codes the worker answers with, and what their message holds. */
export type WorkerErrorCode =
  /** parse error */
  | -32700
  /** invalid request */
  | -32600
  /** method not found */
  | -32601
  /** internal error */
  | -32603
  /** invalid params */
  | -32602
  /** The message is the operation's full error text, outer context first, such as ORVA_API_BASE_URL is required, ORVA_AUTH_TOKEN is required, product is required, or a gateway failure: create chat completion request: …, call openai gateway: …, read openai gateway response: …, openai gateway returned <status>: <body>, decode openai gateway response: … (ending in "(reply cut at 4 MiB)" when a long reply was cut), openai gateway returned no choices, model did not call save_result, decode save_result arguments: …. */
  | -32020
  /** The message is the operation's full error text, outer context first, such as product is required, or a gateway failure: create chat completion request: …, call openai gateway: …, read openai gateway response: …, openai gateway returned <status>: <body>, decode openai gateway response: … (ending in "(reply cut at 4 MiB)" when a long reply was cut), openai gateway returned no choices, model did not call save_project_report, decode save_project_report arguments: …, save_project_report returned no sections. */
  | -32021
  /** The message is the operation's full error text, outer context first, such as product_name is required, or a gateway failure: create chat completion request: …, call openai gateway: …, read openai gateway response: …, openai gateway returned <status>: <body>, decode openai gateway response: … (ending in "(reply cut at 4 MiB)" when a long reply was cut), openai gateway returned no choices, decode direct plan json: …, direct plan returned no chapters. */
  | -32022;

/** Each method by its name: its params, its result and the codes of its own errors. */
export interface WorkerMethods {
  /** Whether the worker is alive: the application's metadata and the build's facts. */
  "Worker.Ping": { params: PingParams; result: PingResult; errors: -32602 };
  /** Writes one test line to the worker's log and echoes its timestamp. */
  "Worker.WriteTestLog": { params: WriteTestLogParams; result: WriteTestLogResult; errors: -32602 };
  /** The model's analysis of one product's promotion data, through its save_result tool. */
  "AiPromotion.AnalyzeProduct": { params: AnalyzeProductParams; result: AnalyzeProductResult; errors: -32602 | -32020 };
  /** A seven-module planning report for one promotion project. */
  "AiPromotion.GenerateProjectReport": { params: GenerateProjectReportParams; result: ProjectReport; errors: -32602 | -32021 };
  /** A six-chapter plan for a product's main image. */
  "AiPromotion.GenerateDirectProductPlan": { params: GenerateDirectProductPlanParams; result: DirectPlan; errors: -32602 | -32022 };
}

export type WorkerMethod = keyof WorkerMethods;
export type ParamsOf<M extends WorkerMethod> = WorkerMethods[M]['params'];
export type ResultOf<M extends WorkerMethod> = WorkerMethods[M]['result'];

/** The error member of an answer. */
export interface WorkerErrorObject {
  code: WorkerErrorCode;
  message: string;
}
