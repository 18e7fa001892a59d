import type { EnqueueRequest, GeneratePreviewsRequest, ProcessQueueOptions } from "../lib/types";

export declare const DEFAULT_QUEUE_OPTIONS: Readonly<ProcessQueueOptions>;
export declare function defaultEnqueueRequest(input_path: string): EnqueueRequest;
export declare function defaultPreviewsRequest(path: string, preset: string): GeneratePreviewsRequest;
