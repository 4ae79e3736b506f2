// A generated request as the tab it opens in: the default new request with the answer laid over
// it and a fresh id, so the id the model wrote is never used.
import { newId, newRequest } from '../../model/model';
import type { HttpRequest } from '../../model/types';

export function generatedRequest(answer: HttpRequest): HttpRequest {
  return { ...newRequest(), ...answer, id: newId() };
}
