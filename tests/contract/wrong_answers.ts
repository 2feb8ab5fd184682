// Assignments the declarations must refuse: each line below a @ts-expect-error must
// fail to compile, so tsc fails on this file if a type has become too loose (an `any`,
// a member made optional, a closed record opened).
import type { ParamsOf, ResultOf, WorkerMethods } from '../../contract/vornel-worker';
import { WorkerClient } from '../../examples/node-host/worker-client';

const app = { id: 'com.brantleaf.desktop', name: 'Brantleaf', productName: 'Brantleaf', version: '0.1.0' };
const runtime = { vornelVersion: 'gcc 12.2.0', vornelos: 'linux', vornelarch: 'amd64' } as const;

export const ping: ResultOf<'Worker.Ping'> = { message: 'pong from vornel worker', version: '0.1.0', app, runtime };
// @ts-expect-error: the runtime is required
export const pingWithoutRuntime: ResultOf<'Worker.Ping'> = { message: 'pong from vornel worker', version: '0.1.0', app };
// @ts-expect-error: the message is the one fixed text
export const pingOtherMessage: ResultOf<'Worker.Ping'> = { message: 'pong', version: '0.1.0', app, runtime };
// @ts-expect-error: the log test answers a string
export const numericTimestamp: ResultOf<'Worker.WriteTestLog'> = { timestamp: 1 };
// @ts-expect-error: members the worker never writes
export const analysisWithExtra: ResultOf<'AiPromotion.AnalyzeProduct'> = { prompt: 'p', result: null, model: 'm', score: 1 };
// @ts-expect-error: a chapter's number is a number
export const chapterNumber: WorkerMethods['AiPromotion.GenerateDirectProductPlan']['result']['chapters'][number]['number'] = '1';
// @ts-expect-error: source is template or ai
export const planSource: ResultOf<'AiPromotion.GenerateDirectProductPlan'>['source'] = 'model';
// @ts-expect-error: sections are a list
export const reportSections: ResultOf<'AiPromotion.GenerateProjectReport'>['sections'] = null;
// @ts-expect-error: a product name is text
export const planParams: ParamsOf<'AiPromotion.GenerateDirectProductPlan'> = { product_name: 5 };
// @ts-expect-error: a method's own error code is its own
export const reportCode: WorkerMethods['AiPromotion.GenerateProjectReport']['errors'] = -32020;

// The example client passes the declarations on.
export async function host(worker: WorkerClient): Promise<string> {
  const plan = await worker.call('AiPromotion.GenerateDirectProductPlan', { product_name: '儿童保温杯' });
  // @ts-expect-error: a plan has no member "chapter"
  plan.chapter;
  // @ts-expect-error: the analysis takes its product as an object
  await worker.call('AiPromotion.AnalyzeProduct', { product: 'sku-10086' });
  return plan.chapters[0].title;
}
