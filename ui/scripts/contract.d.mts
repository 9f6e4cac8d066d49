// Types of the contract generator for the tests that import it.
export const defaultContractPath: string;
export const generatedPath: string;
export function generateContract(contract: unknown): string;
